import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  AccountServiceError,
  createAccountClient,
  REQUEST_TIMEOUT_MS,
  UNAVAILABLE,
  UNREACHABLE,
  type AccountClient,
} from './accountClient';

const BASE = 'http://127.0.0.1:9';

interface Sent {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: string | undefined;
}

function clientAnswering(reply: () => Response | Promise<Response>) {
  const sent: Sent[] = [];
  const client = createAccountClient({
    baseUrl: BASE,
    fetch: async (input, init) => {
      sent.push({
        url: String(input),
        method: init?.method ?? 'GET',
        headers: { ...(init?.headers as Record<string, string>) },
        body: init?.body as string | undefined,
      });
      return reply();
    },
  });
  return { client, sent };
}

const json = (status: number, value: unknown) =>
  new Response(JSON.stringify(value), { status, headers: { 'Content-Type': 'application/json' } });

afterEach(() => vi.useRealTimers());

describe('request shapes', () => {
  const JSON_ONLY = { 'Content-Type': 'application/json' };
  const BEARER = { ...JSON_ONLY, Authorization: 'Bearer tok_en-1' };
  it.each<[string, (c: AccountClient) => Promise<unknown>, string, string, Record<string, string>, string | undefined]>(
    [
      [
        'requestRegisterEmailCode',
        (c) => c.requestRegisterEmailCode('a@b.cn', 'INV'),
        'POST',
        '/v1/register/email-code',
        JSON_ONLY,
        '{"email":"a@b.cn","invitation_code":"INV"}',
      ],
      [
        'postRegister',
        (c) => c.postRegister('ann', 'pw 12345', 'INV', 'a@b.cn', '012345'),
        'POST',
        '/v1/register',
        JSON_ONLY,
        '{"username":"ann","password":"pw 12345","invitation_code":"INV","email":"a@b.cn","email_code":"012345"}',
      ],
      [
        'requestPasswordResetEmailCode',
        (c) => c.requestPasswordResetEmailCode('a@b.cn'),
        'POST',
        '/v1/password-reset/email-code',
        JSON_ONLY,
        '{"email":"a@b.cn"}',
      ],
      [
        'resetPassword',
        (c) => c.resetPassword('a@b.cn', '654321', 'new pass'),
        'POST',
        '/v1/password-reset',
        JSON_ONLY,
        '{"email":"a@b.cn","email_code":"654321","password":"new pass"}',
      ],
      [
        'postLogin',
        (c) => c.postLogin(' ann ', 'pw'),
        'POST',
        '/v1/login',
        JSON_ONLY,
        '{"username":" ann ","password":"pw"}',
      ],
      ['postLogout', (c) => c.postLogout('tok_en-1'), 'POST', '/v1/logout', BEARER, undefined],
      ['fetchMe', (c) => c.fetchMe('tok_en-1'), 'GET', '/v1/me', BEARER, undefined],
    ],
  )('%s', async (_, call, method, path, headers, body) => {
    const { client, sent } = clientAnswering(() => json(200, { ok: true }));
    await call(client);
    expect(sent).toEqual([{ url: BASE + path, method, headers, body }]);
  });

  it('sends no Authorization header for an empty token', async () => {
    const { client, sent } = clientAnswering(() => json(200, {}));
    await client.accountRequest('/v1/me', undefined, '', 'GET');
    expect(sent[0].headers).toEqual({ 'Content-Type': 'application/json' });
  });
});

describe('replies', () => {
  it.each<[string, () => Response, unknown]>([
    ['a JSON body', () => json(200, { id: 'x', username: 'ann', extra: 1 }), { id: 'x', username: 'ann', extra: 1 }],
    ['204', () => new Response(null, { status: 204 }), undefined],
    ['an empty 200 body', () => new Response('', { status: 200 }), undefined],
  ])('resolves %s', async (_, reply, expected) => {
    const { client } = clientAnswering(reply);
    await expect(client.accountRequest('/v1/x')).resolves.toEqual(expected);
  });

  it.each([
    ['resetPassword', (c: AccountClient) => c.resetPassword('a@b.cn', '123456', 'password')],
    ['postLogout', (c: AccountClient) => c.postLogout('tok')],
  ])('%s succeeds on an empty 200 body', async (_, call) => {
    const { client } = clientAnswering(() => new Response('', { status: 200 }));
    await expect(call(client)).resolves.toBeUndefined();
  });

  it("a 2xx body that is not JSON fails with the reader's error, without a status", async () => {
    const { client } = clientAnswering(() => new Response('<html>', { status: 200 }));
    const failure = await client.fetchMe('tok').catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(SyntaxError);
    expect(failure).not.toBeInstanceOf(AccountServiceError);
  });

  it('an operation that needs a reply fails on an empty body', async () => {
    const { client } = clientAnswering(() => new Response('', { status: 200 }));
    await expect(client.fetchMe('tok')).rejects.toBeInstanceOf(SyntaxError);
  });
});

describe('failures', () => {
  it.each<[string, () => Response, string, number]>([
    ['detail as text', () => json(400, { detail: '邀请码已被使用' }), '邀请码已被使用', 400],
    ['detail as a list', () => json(422, { detail: [{ loc: ['body'], msg: 'x' }] }), UNAVAILABLE, 422],
    ['detail as an object', () => json(409, { detail: { status: 'conflict' } }), UNAVAILABLE, 409],
    ['no body', () => new Response(null, { status: 500 }), UNAVAILABLE, 500],
    ['a body that is not JSON', () => new Response('Bad Gateway', { status: 502 }), UNAVAILABLE, 502],
    ['a redirect status', () => new Response(null, { status: 304 }), UNAVAILABLE, 304],
  ])('%s', async (_, reply, message, status) => {
    const { client } = clientAnswering(reply);
    const failure = await client.postLogin('ann', 'pw').catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(AccountServiceError);
    expect(failure).toMatchObject({ message, status });
  });

  it('no reply: the connection message and no status', async () => {
    const client = createAccountClient({ baseUrl: BASE, fetch: () => Promise.reject(new TypeError('Load failed')) });
    const failure = (await client.fetchMe('tok').catch((e: unknown) => e)) as AccountServiceError;
    expect(failure).toBeInstanceOf(AccountServiceError);
    expect(failure.message).toBe(UNREACHABLE);
    expect(failure.status).toBeUndefined();
  });

  it('aborts after 15 seconds without a reply', async () => {
    vi.useFakeTimers();
    let signal: AbortSignal | undefined;
    const client = createAccountClient({
      baseUrl: BASE,
      fetch: (_input, init) =>
        new Promise<Response>((_resolve, reject) => {
          signal = init?.signal ?? undefined;
          signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
        }),
    });
    const outcome = client.fetchMe('tok').catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(REQUEST_TIMEOUT_MS - 1);
    expect(signal?.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(signal?.aborted).toBe(true);
    expect(await outcome).toMatchObject({ message: UNREACHABLE, status: undefined });
  });
});
