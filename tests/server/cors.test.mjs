import assert from 'node:assert/strict';
import { test } from 'node:test';
import { ORIGIN, withServer } from './testing.mjs';

const preflight = (api, headers) =>
  api.call('OPTIONS', '/v1/me', { headers: { origin: ORIGIN, 'access-control-request-method': 'GET', ...headers } });

test('preflights from the program origin are admitted for its methods and two headers only', async () => {
  await withServer({}, async (_server, api) => {
    const ok = await preflight(api, { 'access-control-request-headers': 'content-type,authorization' });
    assert.equal(ok.status, 204);
    assert.equal(ok.headers.get('access-control-allow-origin'), ORIGIN);
    assert.equal(ok.headers.get('access-control-allow-methods'), 'GET, POST, PUT');
    // Spelled out: a wildcard would not cover Authorization.
    assert.equal(ok.headers.get('access-control-allow-headers'), 'authorization, content-type');

    const refused = [
      ['another origin', { origin: 'https://evil.example' }],
      ['an opaque origin', { origin: 'null' }],
      ['DELETE', { 'access-control-request-method': 'DELETE' }],
      ['an extra header', { 'access-control-request-headers': 'content-type, x-debug' }],
    ];
    for (const [name, headers] of refused) {
      const res = await preflight(api, headers);
      assert.equal(res.status, 403, name);
      assert.equal(res.headers.get('access-control-allow-origin'), null, name);
    }
  });
});

test('replies to the program origin carry the allow header; other origins are refused', async () => {
  await withServer({}, async (_server, api) => {
    const { access_token: token } = await api.signUp();
    const headers = (origin) => ({ origin, 'content-type': 'application/json' });
    const own = await api.call('GET', '/v1/me', { token, headers: headers(ORIGIN) });
    assert.equal(own.status, 200);
    assert.equal(own.headers.get('access-control-allow-origin'), ORIGIN);
    // Errors too, or the page could not read their detail.
    const denied = await api.call('GET', '/v1/me', { headers: headers(ORIGIN) });
    assert.equal(denied.status, 401);
    assert.equal(denied.headers.get('access-control-allow-origin'), ORIGIN);

    const foreign = await api.call('GET', '/v1/me', { token, headers: headers('http://127.0.0.1:8080') });
    assert.equal(foreign.status, 403);
    assert.equal(foreign.headers.get('access-control-allow-origin'), null);
  });
});
