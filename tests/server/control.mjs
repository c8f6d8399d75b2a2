// Test-only endpoints under /__test/: no client of the program calls them.
// They read what a real server would e-mail, create invitations and
// accounts, revoke tokens, switch the server's modes, arm faults, and give a
// checker the whole state of an account.
import { HttpError, reply } from './http.mjs';
import { DEFAULT_CONFIG } from './state.mjs';

const CONFIG_CHECKS = {
  retryAfterSeconds: (v) => Number.isSafeInteger(v) && v >= 0,
  dedupOperations: (v) => typeof v === 'boolean',
  cursorMode: (v) => v === 'head' || v === 'page',
  legacyOrdering: (v) => typeof v === 'boolean',
  allowedOrigins: (v) => Array.isArray(v) && v.every((origin) => typeof origin === 'string'),
};

function setConfig(server, { body }) {
  for (const [name, value] of Object.entries(body)) {
    if (!Object.hasOwn(DEFAULT_CONFIG, name)) throw new HttpError(400, `unknown setting ${name}`);
    if (!CONFIG_CHECKS[name](value)) throw new HttpError(400, `invalid value for ${name}`);
  }
  Object.assign(server.state.config, structuredClone(body));
  return reply(200, server.state.config);
}

function lastMail(server, { query }) {
  const to = (query.get('to') ?? '').toLowerCase();
  const message = server.state.mail.get(to);
  if (!message) throw new HttpError(404, `no mail to ${to}`);
  return reply(200, message);
}

function createInvitation(server, { body }) {
  if (body.code !== undefined && (typeof body.code !== 'string' || body.code.length === 0)) {
    throw new HttpError(400, 'code must be a non-empty string');
  }
  return reply(201, { code: server.state.createInvitation(body.code) });
}

/** An account made directly, signed in once: for tests that skip the forms. */
function createAccount(server, { body }) {
  const { username, password, email = null } = body;
  if (typeof username !== 'string' || typeof password !== 'string') {
    throw new HttpError(400, 'username and password are required strings');
  }
  if (server.state.usernameTaken(username)) throw new HttpError(409, 'username taken');
  const user = server.state.createUser(username, password, email);
  return reply(201, { id: user.id, username: user.username, access_token: server.state.openSession(user) });
}

function revoke(server, { body }) {
  if (typeof body.token === 'string') return reply(200, { revoked: server.state.closeSession(body.token) ? 1 : 0 });
  if (typeof body.username === 'string') {
    const user = server.state.findUserByLogin(body.username);
    if (!user) throw new HttpError(404, 'no such account');
    return reply(200, { revoked: server.state.closeAllSessions(user) });
  }
  throw new HttpError(400, 'give a token or a username');
}

function findAccount(server, key) {
  if (server.state.users.has(key)) return server.state.users.get(key);
  const user = key === null ? null : server.state.findUserByLogin(key);
  if (!user) throw new HttpError(404, 'no such account');
  return user;
}

export const controlRoutes = [
  { method: 'POST', path: '/__test/reset', handler: (server) => (server.reset(), reply(204)) },
  { method: 'GET', path: '/__test/config', handler: (server) => reply(200, server.state.config) },
  { method: 'POST', path: '/__test/config', handler: setConfig },
  { method: 'GET', path: '/__test/mail', handler: lastMail },
  { method: 'POST', path: '/__test/invitations', handler: createInvitation },
  { method: 'POST', path: '/__test/accounts', handler: createAccount },
  { method: 'POST', path: '/__test/revoke', handler: revoke },
  { method: 'GET', path: '/__test/faults', handler: (server) => reply(200, server.faults.report()) },
  { method: 'POST', path: '/__test/faults', handler: (server, { body }) => reply(201, server.faults.add(body)) },
  { method: 'DELETE', path: '/__test/faults', handler: (server) => (server.faults.disarm(), reply(204)) },
  {
    method: 'GET',
    path: '/__test/state',
    handler: (server, { query }) => reply(200, server.state.snapshot(findAccount(server, query.get('account')))),
  },
];
