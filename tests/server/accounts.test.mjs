import assert from 'node:assert/strict';
import { test } from 'node:test';
import { TOKEN, UUID } from './http.mjs';
import { withServer } from './testing.mjs';

const PASSWORD = 'Secret#2026';

/** Registers through the same calls the account dialog makes. */
async function register(api, { username = 'lin', email = 'lin@example.com' } = {}) {
  const { body: invitation } = await api.control('POST', 'invitations', {});
  const sent = await api.account('POST', '/v1/register/email-code', { email, invitation_code: invitation.code });
  assert.equal(sent.status, 200);
  const { body: mail } = await api.control('GET', `mail?to=${encodeURIComponent(email)}`);
  return api.account('POST', '/v1/register', {
    username,
    password: PASSWORD,
    invitation_code: invitation.code,
    email,
    email_code: mail.code,
  });
}

const login = async (api, username, password = PASSWORD) =>
  (await api.account('POST', '/v1/login', { username, password })).body?.access_token;

test('register, sign in by name or e-mail, read the identity, sign out', async () => {
  await withServer({}, async (_server, api) => {
    const created = await register(api);
    assert.equal(created.status, 201);
    assert.equal(created.body.username, 'lin');

    const byName = await api.account('POST', '/v1/login', { username: 'lin', password: PASSWORD });
    assert.equal(byName.status, 200);
    assert.equal(byName.headers.get('cache-control'), 'no-store');
    const token = byName.body.access_token;
    assert.match(token, TOKEN);
    const byEmail = await login(api, 'LIN@example.com');
    assert.match(byEmail, TOKEN);

    const me = await api.account('GET', '/v1/me', undefined, token);
    assert.equal(me.status, 200);
    assert.deepEqual(Object.keys(me.body), ['id', 'username']);
    assert.match(me.body.id, UUID);
    assert.equal(me.headers.get('cache-control'), 'no-store');

    const out = await api.account('POST', '/v1/logout', undefined, token);
    assert.equal(out.status, 204);
    assert.equal(out.text, '');
    assert.equal((await api.account('GET', '/v1/me', undefined, token)).status, 401);
    assert.equal((await api.account('POST', '/v1/logout', undefined, token)).status, 401);
    // The other session lives on.
    assert.equal((await api.account('GET', '/v1/me', undefined, byEmail)).status, 200);
  });
});

test('a password reset signs out every device; the code request does not reveal the address', async () => {
  await withServer({ retryAfterSeconds: 0 }, async (_server, api) => {
    await register(api);
    const tokens = [await login(api, 'lin'), await login(api, 'lin')];

    const known = await api.account('POST', '/v1/password-reset/email-code', { email: 'lin@example.com' });
    const unknown = await api.account('POST', '/v1/password-reset/email-code', { email: 'nobody@example.com' });
    assert.deepEqual([known.status, known.body], [unknown.status, unknown.body]);
    assert.equal((await api.control('GET', 'mail?to=nobody@example.com')).status, 404);

    const { body: mail } = await api.control('GET', 'mail?to=lin@example.com');
    assert.equal(mail.purpose, 'reset');
    const reset = await api.account('POST', '/v1/password-reset', {
      email: 'lin@example.com',
      email_code: mail.code,
      password: 'NewSecret#1',
    });
    assert.equal(reset.status, 204);
    for (const token of tokens) assert.equal((await api.account('GET', '/v1/me', undefined, token)).status, 401);
    assert.equal(await login(api, 'lin'), undefined);
    assert.match(await login(api, 'lin', 'NewSecret#1'), TOKEN);
    // The code was used up.
    const again = await api.account('POST', '/v1/password-reset', {
      email: 'lin@example.com',
      email_code: mail.code,
      password: 'Other#Secret2',
    });
    assert.equal(again.status, 400);
  });
});

test('registration refusals carry a detail text the dialog shows', async () => {
  await withServer({ retryAfterSeconds: 0 }, async (_server, api) => {
    await register(api);
    const { body: invitation } = await api.control('POST', 'invitations', { code: 'INV-1' });
    await api.control('POST', 'invitations', { code: 'INV-2' });
    await api.account('POST', '/v1/register/email-code', { email: 'b@example.com', invitation_code: 'INV-1' });
    const { body: mail } = await api.control('GET', 'mail?to=b@example.com');
    const form = {
      username: 'bo',
      password: PASSWORD,
      invitation_code: invitation.code,
      email: 'b@example.com',
      email_code: mail.code,
    };
    const cases = [
      ['unknown invitation for a code', '/v1/register/email-code', { email: 'c@example.com', invitation_code: 'nope' }, 400],
      ['address already registered', '/v1/register/email-code', { email: 'lin@example.com', invitation_code: 'INV-2' }, 400],
      ['name too short', '/v1/register', { ...form, username: 'bo' }, 422],
      ['name with a blank', '/v1/register', { ...form, username: 'bo bo' }, 400],
      ['four emoji: eight UTF-16 units but four characters', '/v1/register', { ...form, username: 'bob', password: '😀😀😀😀' }, 400],
      ['wrong e-mail code', '/v1/register', { ...form, username: 'bob', email_code: mail.code === '000000' ? '111111' : '000000' }, 400],
      ['code asked with another invitation', '/v1/register', { ...form, username: 'bob', invitation_code: 'INV-2' }, 400],
      ['name taken', '/v1/register', { ...form, username: 'LIN' }, 409],
    ];
    for (const [name, path, body, status] of cases) {
      const res = await api.account('POST', path, body);
      assert.equal(res.status, status, name);
      if (status !== 422) assert.equal(typeof res.body.detail, 'string', name);
      else assert.ok(Array.isArray(res.body.detail), name);
    }
    const ok = await api.account('POST', '/v1/register', { ...form, username: 'bob' });
    assert.equal(ok.status, 201);
    const reused = await api.account('POST', '/v1/register/email-code', { email: 'd@example.com', invitation_code: 'INV-1' });
    assert.equal(reused.status, 400, 'an invitation serves one registration');
  });
});

test('another code is refused until retry_after_seconds have passed', async () => {
  await withServer({ retryAfterSeconds: 60 }, async (_server, api) => {
    const first = await api.account('POST', '/v1/password-reset/email-code', { email: 'x@example.com' });
    assert.deepEqual(first.body, { retry_after_seconds: 60 });
    const second = await api.account('POST', '/v1/password-reset/email-code', { email: 'x@example.com' });
    assert.equal(second.status, 429);
    assert.match(second.body.detail, /秒后再试/);
  });
});

test('requests a correct account client never sends are refused with a 4xx', async () => {
  await withServer({}, async (_server, api) => {
    const { access_token: token } = await api.signUp();
    const cases = [
      ['GET /v1/me without the JSON content type', () => api.call('GET', '/v1/me', { token }), 415],
      ['login without the JSON content type', () => api.call('POST', '/v1/login', { body: { username: 'a', password: 'b' } }), 415],
      ['body that is not JSON', () => api.call('POST', '/v1/login', { raw: '{"username":', headers: { 'content-type': 'application/json' } }), 400],
      ['body that is a list', () => api.account('POST', '/v1/login', [1]), 422],
      ['extra member', () => api.account('POST', '/v1/login', { username: 'alice', password: 'x', remember: true }), 422],
      ['missing member', () => api.account('POST', '/v1/login', { username: 'alice' }), 422],
      ['members out of order', () => api.account('POST', '/v1/login', { password: 'x', username: 'alice' }), 422],
      ['a number for a text', () => api.account('POST', '/v1/login', { username: 5, password: 'x' }), 422],
      ['a body on POST /v1/logout', () => api.account('POST', '/v1/logout', {}, token), 400],
      ['a token outside the alphabet', () => api.account('GET', '/v1/me', undefined, `${token}.x`), 401],
      ['no token', () => api.account('GET', '/v1/me'), 401],
      ['a scheme other than Bearer', () => api.call('GET', '/v1/me', { headers: { 'content-type': 'application/json', authorization: `Token ${token}` } }), 401],
      ['wrong method', () => api.account('GET', '/v1/login'), 405],
      ['unknown path', () => api.account('GET', '/v1/nothing'), 404],
    ];
    for (const [name, send, status] of cases) {
      const res = await send();
      assert.equal(res.status, status, name);
      assert.ok(res.body && 'detail' in res.body, name);
    }
  });
});
