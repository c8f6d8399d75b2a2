// The account endpoints: registration with an invitation and an e-mail code,
// sign-in by user name or e-mail, password reset by e-mail code, sign-out and
// the identity of a token.
import { HttpError, invalid, issue, reply, requireMembers, requireString } from './http.mjs';

const USERNAME = /^[A-Za-z0-9._-]{3,64}$/;
const EMAIL = /^[^\s@]+@[^\s@]+$/;
const EMAIL_CODE = /^[0-9]{6}$/;
const NO_STORE = { 'Cache-Control': 'no-store' };

const codePoints = (text) => [...text].length;

function requireEmail(body) {
  const email = requireString(body, 'email', { min: 3, max: 254 });
  if (!EMAIL.test(email)) throw invalid([issue('value_error', ['body', 'email'], 'not an e-mail address')]);
  return email;
}

function requirePassword(body) {
  const password = requireString(body, 'password', { min: 1, max: 256 });
  if (codePoints(password) < 8) throw new HttpError(400, '密码至少 8 个字符。');
  return password;
}

function requireEmailCode(body) {
  const code = requireString(body, 'email_code');
  if (!EMAIL_CODE.test(code)) throw invalid([issue('value_error', ['body', 'email_code'], 'six digits 0-9')]);
  return code;
}

function rateLimit(state, purpose, email) {
  const wait = state.codeWait(purpose, email);
  if (wait > 0) throw new HttpError(429, `请求过于频繁，请 ${wait} 秒后再试。`);
}

function registerEmailCode(state, { body }) {
  requireMembers(body, ['email', 'invitation_code']);
  const email = requireEmail(body);
  const invitation = requireString(body, 'invitation_code', { min: 1, max: 128 });
  if (!state.invitationUsable(invitation)) throw new HttpError(400, '邀请码无效或已被使用。');
  if (state.findUserByEmail(email)) throw new HttpError(400, '该邮箱已注册。');
  rateLimit(state, 'register', email);
  state.issueCode('register', email, { invitation });
  return reply(200, { retry_after_seconds: state.config.retryAfterSeconds });
}

function register(state, { body }) {
  requireMembers(body, ['username', 'password', 'invitation_code', 'email', 'email_code']);
  const username = requireString(body, 'username', { min: 3, max: 64 });
  if (!USERNAME.test(username)) throw new HttpError(400, '用户名只能包含字母、数字、点、下划线或短横线。');
  const password = requirePassword(body);
  const invitation = requireString(body, 'invitation_code', { min: 1, max: 128 });
  const email = requireEmail(body);
  const code = requireEmailCode(body);
  if (!state.invitationUsable(invitation)) throw new HttpError(400, '邀请码无效或已被使用。');
  const pending = state.checkCode('register', email, code);
  if (!pending || pending.invitation !== invitation) throw new HttpError(400, '邮箱验证码错误或已过期。');
  if (state.usernameTaken(username)) throw new HttpError(409, '该用户名已被使用。');
  if (state.findUserByEmail(email)) throw new HttpError(409, '该邮箱已注册。');
  state.useInvitation(invitation);
  state.consumeCode('register', email);
  const user = state.createUser(username, password, email);
  return reply(201, { id: user.id, username: user.username });
}

function resetEmailCode(state, { body }) {
  requireMembers(body, ['email']);
  const email = requireEmail(body);
  rateLimit(state, 'reset', email);
  // The reply is the same whether or not an account has this address; only a
  // bound address gets a message.
  state.issueCode('reset', email, {}, state.findUserByEmail(email) !== null);
  return reply(200, { retry_after_seconds: state.config.retryAfterSeconds });
}

function resetPassword(state, { body }) {
  requireMembers(body, ['email', 'email_code', 'password']);
  const email = requireEmail(body);
  const code = requireEmailCode(body);
  const password = requirePassword(body);
  const user = state.findUserByEmail(email);
  if (!user || !state.checkCode('reset', email, code)) throw new HttpError(400, '邮箱验证码错误或已过期。');
  state.consumeCode('reset', email);
  state.setPassword(user, password);
  // Every device has to sign in again.
  state.closeAllSessions(user);
  return reply(204);
}

function login(state, { body }) {
  requireMembers(body, ['username', 'password']);
  const name = requireString(body, 'username', { min: 1, max: 254 });
  const password = requireString(body, 'password', { min: 1, max: 256 });
  const user = state.findUserByLogin(name);
  if (!user || !state.checkPassword(user, password)) throw new HttpError(401, '用户名或密码错误。');
  return reply(200, { access_token: state.openSession(user), token_type: 'bearer' }, NO_STORE);
}

function logout(state, { token }) {
  state.closeSession(token);
  return reply(204);
}

function me(state, { user }) {
  return reply(200, { id: user.id, username: user.username }, NO_STORE);
}

/**
 * Route table. body: the request must carry a JSON object; auth: a bearer
 * token of a live session. Every account request carries the JSON content
 * type, also a GET and a POST without body.
 */
export const accountRoutes = [
  { method: 'POST', path: '/v1/register/email-code', body: true, handler: registerEmailCode },
  { method: 'POST', path: '/v1/register', body: true, handler: register },
  { method: 'POST', path: '/v1/password-reset/email-code', body: true, handler: resetEmailCode },
  { method: 'POST', path: '/v1/password-reset', body: true, handler: resetPassword },
  { method: 'POST', path: '/v1/login', body: true, handler: login },
  { method: 'POST', path: '/v1/logout', auth: true, handler: logout },
  { method: 'GET', path: '/v1/me', auth: true, handler: me },
].map((route) => ({ ...route, contentTypeAlways: true }));
