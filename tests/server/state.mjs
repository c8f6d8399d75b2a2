// The server's whole memory: accounts with their sessions and codes, and per
// account the tasks, the change log and the history sources. Nothing is
// written to disk; a reset starts over.
import { createHash, randomBytes, randomInt, randomUUID, scryptSync, timingSafeEqual } from 'node:crypto';

export const DEFAULT_CONFIG = Object.freeze({
  // Seconds a client must wait before asking for another e-mail code.
  retryAfterSeconds: 60,
  // Answer a repeated, already applied operation with its first reply.
  dedupOperations: true,
  // 'head': a page's cursor is the highest sequence; 'page': the page's last.
  cursorMode: 'head',
  // Refuse sort_order members as a server that does not know them would.
  legacyOrdering: false,
  // Origins whose pages may call the account and sync endpoints.
  allowedOrigins: ['norvel://localhost'],
});

const CODE_LIFETIME_MS = 10 * 60 * 1000;
const CODE_ATTEMPTS = 5;

const tokenKey = (token) => createHash('sha256').update(token).digest('hex');

function hashPassword(password) {
  const salt = randomBytes(16);
  return { salt, hash: scryptSync(password, salt, 32, { N: 1024 }) };
}

function passwordMatches(stored, password) {
  const hash = scryptSync(password, stored.salt, 32, { N: 1024 });
  return timingSafeEqual(hash, stored.hash);
}

function newSyncSpace() {
  return { tasks: new Map(), changes: [], operations: new Map(), history: new Map() };
}

export class ServerState {
  constructor(config = {}) {
    this.initialConfig = { ...DEFAULT_CONFIG, ...config };
    this.reset();
  }

  reset() {
    this.config = structuredClone(this.initialConfig);
    this.users = new Map(); // id -> user
    this.sessions = new Map(); // sha-256 of token -> user id
    this.invitations = new Map(); // code -> { used }
    this.codes = new Map(); // `${purpose}\n${email}` -> pending e-mail code
    this.mail = new Map(); // email -> last message
    this.spaces = new Map(); // user id -> sync space
  }

  // Accounts -------------------------------------------------------------

  findUserByLogin(name) {
    const lower = name.toLowerCase();
    for (const user of this.users.values()) {
      if (user.username === name || (user.email !== null && user.email === lower)) return user;
    }
    return null;
  }

  findUserByEmail(email) {
    const lower = email.toLowerCase();
    for (const user of this.users.values()) if (user.email === lower) return user;
    return null;
  }

  usernameTaken(username) {
    const lower = username.toLowerCase();
    for (const user of this.users.values()) if (user.username.toLowerCase() === lower) return true;
    return false;
  }

  createUser(username, password, email) {
    const user = {
      id: randomUUID(),
      username,
      email: email === null ? null : email.toLowerCase(),
      password: hashPassword(password),
      createdAt: new Date().toISOString(),
    };
    this.users.set(user.id, user);
    this.spaces.set(user.id, newSyncSpace());
    return user;
  }

  setPassword(user, password) {
    user.password = hashPassword(password);
  }

  checkPassword(user, password) {
    return passwordMatches(user.password, password);
  }

  // Sessions -------------------------------------------------------------

  /** A new access token: 43 characters of the URL-safe base64 alphabet. */
  openSession(user) {
    const token = randomBytes(32).toString('base64url');
    this.sessions.set(tokenKey(token), user.id);
    return token;
  }

  userForToken(token) {
    const id = this.sessions.get(tokenKey(token));
    return id === undefined ? null : this.users.get(id) ?? null;
  }

  closeSession(token) {
    return this.sessions.delete(tokenKey(token));
  }

  closeAllSessions(user) {
    let closed = 0;
    for (const [key, id] of this.sessions) {
      if (id === user.id) {
        this.sessions.delete(key);
        closed += 1;
      }
    }
    return closed;
  }

  // Invitations and e-mail codes ------------------------------------------

  createInvitation(code = randomBytes(9).toString('base64url')) {
    this.invitations.set(code, { used: false });
    return code;
  }

  invitationUsable(code) {
    return this.invitations.get(code)?.used === false;
  }

  useInvitation(code) {
    this.invitations.get(code).used = true;
  }

  /** Seconds left before another code may be sent for this purpose and address. */
  codeWait(purpose, email, now = Date.now()) {
    const pending = this.codes.get(`${purpose}\n${email.toLowerCase()}`);
    if (!pending) return 0;
    return Math.max(0, Math.ceil((pending.resendAt - now) / 1000));
  }

  /** Records a code; delivered says whether it reaches the mailbox. */
  issueCode(purpose, email, extra = {}, delivered = true) {
    const address = email.toLowerCase();
    const now = Date.now();
    const code = String(randomInt(0, 1_000_000)).padStart(6, '0');
    this.codes.set(`${purpose}\n${address}`, {
      code,
      attempts: 0,
      expiresAt: now + CODE_LIFETIME_MS,
      resendAt: now + this.config.retryAfterSeconds * 1000,
      delivered,
      ...extra,
    });
    if (delivered) this.mail.set(address, { to: address, purpose, code, sent_at: new Date(now).toISOString() });
  }

  /**
   * Checks a code once; a wrong code counts as an attempt and the code dies
   * after a few. Returns the pending record on success, without consuming it.
   */
  checkCode(purpose, email, code) {
    const key = `${purpose}\n${email.toLowerCase()}`;
    const pending = this.codes.get(key);
    if (!pending || !pending.delivered || pending.expiresAt < Date.now()) return null;
    if (pending.code !== code) {
      pending.attempts += 1;
      if (pending.attempts >= CODE_ATTEMPTS) this.codes.delete(key);
      return null;
    }
    return pending;
  }

  consumeCode(purpose, email) {
    this.codes.delete(`${purpose}\n${email.toLowerCase()}`);
  }

  // Sync -------------------------------------------------------------------

  space(user) {
    return this.spaces.get(user.id);
  }

  /** The whole state of one account, as a checker reads it. */
  snapshot(user) {
    const space = this.space(user);
    const tasks = {};
    for (const [id, entry] of space.tasks) tasks[id] = { revision: entry.revision, task: entry.task };
    const history = {};
    for (const [id, entry] of space.history) history[id] = { ...entry };
    return {
      account: { id: user.id, username: user.username, email: user.email },
      head: space.changes.length,
      tasks,
      changes: space.changes,
      operations: [...space.operations.keys()],
      history,
    };
  }
}
