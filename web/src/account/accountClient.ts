import { SERVER_BASE_URL } from '../sync/serverBaseUrl';

// The page's client of the server's account endpoints. It talks to the one
// compiled-in origin with the page's own fetch; nothing passes through the
// native side. It keeps no state and never retries: the callers decide.

export const REQUEST_TIMEOUT_MS = 15e3;
export const UNREACHABLE = '无法连接账号服务，请检查网络或稍后重试。';
export const UNAVAILABLE = '账号服务暂不可用，请稍后重试。';

/** A failed account request. `status` is the reply's HTTP status, absent when no reply arrived. */
export class AccountServiceError extends Error {
  readonly status?: number;

  constructor(message: string, status?: number) {
    super(message);
    this.name = 'AccountServiceError';
    this.status = status;
  }
}

export interface EmailCodeReply {
  retry_after_seconds: number;
}
export interface RegisterReply {
  username: string;
}
export interface LoginReply {
  access_token: string;
}
export interface AccountIdentity {
  id: string;
  username: string;
}

export interface AccountClient {
  accountRequest<T>(path: string, body?: object, token?: string, method?: string): Promise<T | undefined>;
  requestRegisterEmailCode(email: string, invitationCode: string): Promise<EmailCodeReply>;
  postRegister(
    username: string,
    password: string,
    invitationCode: string,
    email: string,
    emailCode: string,
  ): Promise<RegisterReply>;
  requestPasswordResetEmailCode(email: string): Promise<EmailCodeReply>;
  resetPassword(email: string, emailCode: string, password: string): Promise<void>;
  postLogin(username: string, password: string): Promise<LoginReply>;
  postLogout(token: string): Promise<void>;
  fetchMe(token: string): Promise<AccountIdentity>;
}

export interface AccountClientOptions {
  baseUrl?: string;
  fetch?: typeof fetch;
}

async function errorDetail(reply: Response): Promise<string> {
  try {
    const body: unknown = await reply.json();
    if (body !== null && typeof body === 'object' && 'detail' in body) {
      const detail = (body as { detail: unknown }).detail;
      if (typeof detail === 'string') return detail;
    }
  } catch {
    // A body that is not JSON carries no detail.
  }
  return UNAVAILABLE;
}

export function createAccountClient(options: AccountClientOptions = {}): AccountClient {
  const baseUrl = options.baseUrl ?? SERVER_BASE_URL;
  const send = options.fetch ?? ((input, init) => globalThis.fetch(input, init));

  async function accountRequest<T>(path: string, body?: object, token?: string, method = 'POST') {
    const headers: Record<string, string> = { 'Content-Type': 'application/json' };
    if (token) headers.Authorization = `Bearer ${token}`;
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), REQUEST_TIMEOUT_MS);
    const init: RequestInit = { method, headers, signal: abort.signal };
    if (body !== undefined) init.body = JSON.stringify(body);
    try {
      let reply: Response;
      try {
        reply = await send(`${baseUrl}${path}`, init);
      } catch {
        throw new AccountServiceError(UNREACHABLE);
      }
      if (reply.status < 200 || reply.status > 299) {
        throw new AccountServiceError(await errorDetail(reply), reply.status);
      }
      if (reply.status === 204) return undefined;
      let text: string;
      try {
        text = await reply.text();
      } catch {
        // The connection broke or the time ran out while the body arrived.
        throw new AccountServiceError(UNREACHABLE);
      }
      // An empty success body is a success without a value: servers commonly
      // answer a sign-out or a reset that way.
      if (text === '') return undefined;
      return JSON.parse(text) as T;
    } finally {
      clearTimeout(timer);
    }
  }

  // The operations whose reply is read need one: a success without a body
  // there is as unusable as a body that is not JSON.
  async function withReply<T>(path: string, body?: object, token?: string, method?: string): Promise<T> {
    const reply = await accountRequest<T>(path, body, token, method);
    if (reply === undefined) throw new SyntaxError('Unexpected end of JSON input');
    return reply;
  }

  return {
    accountRequest,
    requestRegisterEmailCode: (email, invitationCode) =>
      withReply('/v1/register/email-code', { email, invitation_code: invitationCode }),
    postRegister: (username, password, invitationCode, email, emailCode) =>
      withReply('/v1/register', {
        username,
        password,
        invitation_code: invitationCode,
        email,
        email_code: emailCode,
      }),
    requestPasswordResetEmailCode: (email) => withReply('/v1/password-reset/email-code', { email }),
    resetPassword: async (email, emailCode, password) => {
      await accountRequest('/v1/password-reset', { email, email_code: emailCode, password });
    },
    postLogin: (username, password) => withReply('/v1/login', { username, password }),
    postLogout: async (token) => {
      await accountRequest('/v1/logout', undefined, token);
    },
    fetchMe: (token) => withReply('/v1/me', undefined, token, 'GET'),
  };
}

/** The client of the running page. */
export const accountClient: AccountClient = createAccountClient();
