// The loopback account and sync server of the test tooling: routing, the
// checks every request passes (origin, content type, bearer token, JSON
// body), fault injection, and the test-only control endpoints under /__test/.
import { createServer } from 'node:http';
import { accountRoutes } from './accounts.mjs';
import { controlRoutes } from './control.mjs';
import { FAULT_KINDS, FaultTable } from './faults.mjs';
import { historyRoutes } from './history.mjs';
import { HttpError, TOKEN, hasJsonContentType, parseJsonObject, readBody } from './http.mjs';
import { checkTaskPayload } from './payload.mjs';
import { ServerState } from './state.mjs';
import { commitWrite, taskRoutes } from './tasks.mjs';

export const HOST = '127.0.0.1';
const BODY_LIMIT = 16 * 1024 * 1024;
const ALLOWED_METHODS = 'GET, POST, PUT';
const ALLOWED_HEADERS = ['authorization', 'content-type'];
export const CONTROL_PREFIX = '/__test/';

function compile(route) {
  const names = [];
  const source = route.path.replace(/:([A-Za-z]+)/g, (_, name) => {
    names.push(name);
    return '([^/]+)';
  });
  return { ...route, pattern: new RegExp(`^${source}$`), names };
}

const ROUTES = [...accountRoutes, ...taskRoutes, ...historyRoutes].map(compile);
const CONTROL = controlRoutes.map(compile);

function match(routes, method, path) {
  let pathKnown = false;
  for (const route of routes) {
    const found = route.pattern.exec(path);
    if (!found) continue;
    pathKnown = true;
    if (route.method !== method) continue;
    const params = Object.fromEntries(route.names.map((name, i) => [name, decodeURIComponent(found[i + 1])]));
    return { route, params };
  }
  if (pathKnown) throw new HttpError(405, '请求方法不被允许');
  throw new HttpError(404, '接口不存在');
}

function send(res, { status, body, headers = {} }, extraHeaders = {}) {
  const all = { ...extraHeaders, ...headers };
  if (body === undefined) {
    res.writeHead(status, all);
    res.end();
    return;
  }
  const text = typeof body === 'string' ? body : JSON.stringify(body);
  res.writeHead(status, {
    'Content-Type': typeof body === 'string' ? 'text/plain; charset=utf-8' : 'application/json',
    'Content-Length': Buffer.byteLength(text),
    ...all,
  });
  res.end(text);
}

const errorReply = (error) => ({ status: error.status, body: { detail: error.detail }, headers: error.headers });
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function withoutSortOrders({ sort_order: _order, subtasks, ...task }) {
  return {
    ...task,
    subtasks: Array.isArray(subtasks) ? subtasks.map(({ sort_order: _subtaskOrder, ...subtask }) => subtask) : subtasks,
  };
}

export class TestServer {
  constructor(config = {}) {
    this.state = new ServerState(config);
    this.faults = new FaultTable();
    this.http = createServer((req, res) => {
      this.handle(req, res).catch((error) => {
        if (!res.headersSent) send(res, errorReply(new HttpError(500, String(error?.stack ?? error))));
        else res.destroy();
      });
    });
    this.http.keepAliveTimeout = 1000;
  }

  /** Listens on 127.0.0.1 only; port 0 picks a free port. Resolves with the base URL. */
  listen(port) {
    return new Promise((resolve, reject) => {
      this.http.once('error', reject);
      this.http.listen(port, HOST, () => {
        this.http.off('error', reject);
        resolve(this.url);
      });
    });
  }

  get url() {
    return `http://${HOST}:${this.http.address().port}`;
  }

  close() {
    this.http.closeAllConnections();
    return new Promise((resolve) => this.http.close(() => resolve()));
  }

  /** Empties every account, session, code, fault and counter. */
  reset() {
    this.state.reset();
    this.faults.clear();
  }

  async handle(req, res) {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname.startsWith(CONTROL_PREFIX)) {
      await this.handleControl(req, res, url);
      return;
    }
    const cors = this.corsHeaders(req);
    if (req.method === 'OPTIONS') {
      send(res, this.preflight(req, url, cors));
      return;
    }
    let fault = null;
    try {
      const { route, params } = match(ROUTES, req.method, url.pathname);
      const context = await this.readRequest(req, route, params, url);
      fault = this.faults.take(req.method, url.pathname);
      const result = await this.run(route, context, fault);
      if (fault?.kind === 'drop-after-commit') {
        req.socket.destroy();
        return;
      }
      send(res, result, cors);
    } catch (error) {
      if (!(error instanceof HttpError)) throw error;
      send(res, errorReply(error), cors);
    }
  }

  async run(route, context, fault) {
    const phase = fault ? FAULT_KINDS[fault.kind] : null;
    if (phase === 'before') {
      if (fault.kind === 'status') {
        const status = fault.status ?? 500;
        if (fault.body !== undefined) return { status, body: fault.body };
        return { status, body: { detail: fault.detail ?? '服务器暂时出错（测试注入）' } };
      }
      if (fault.kind === 'delay') await sleep(fault.delayMs ?? 0);
      if (fault.kind === 'third-writer') this.thirdWriter(context, fault);
    }
    let result;
    try {
      result = route.handler(this.state, { ...context, fault: phase === 'handler' ? fault : null });
    } catch (error) {
      // A lost or mangled reply needs a reply that succeeded; the fault waits.
      if (phase === 'after' || phase === 'handler') this.faults.putBack(fault);
      throw error;
    }
    if (phase === 'after' && fault.kind !== 'drop-after-commit') {
      const status = fault.status ?? (result.status === 204 ? 200 : result.status);
      if (fault.kind === 'empty') return { status, body: '' };
      return { status, body: fault.body ?? '<html><body>Bad Gateway</body></html>' };
    }
    return result;
  }

  /** Writes another version of the pushed task as a third device would. */
  thirdWriter(context, fault) {
    const taskId = context.params.taskId;
    if (taskId === undefined) throw new HttpError(500, 'the third-writer fault needs a task operation path');
    const space = this.state.space(context.user);
    let task;
    if (fault.task !== undefined) task = fault.task;
    else {
      const current = space.tasks.get(taskId)?.task ?? context.body?.task ?? null;
      task = current === null ? null : { ...current, body: `${current.body}（另一台设备）`, ...fault.patch };
      // A server without sort orders never holds one, whoever writes.
      if (task !== null && this.state.config.legacyOrdering) task = withoutSortOrders(task);
    }
    try {
      checkTaskPayload(task, taskId);
    } catch (error) {
      throw new HttpError(500, { fault: 'the third-writer task is not a valid task', issues: error.detail });
    }
    commitWrite(space, taskId, task);
  }

  /** Checks what every request of the program's clients carries. */
  async readRequest(req, route, params, url) {
    const origin = req.headers.origin;
    if (origin !== undefined && !this.state.config.allowedOrigins.includes(origin)) {
      throw new HttpError(403, '请求来源不被允许');
    }
    const json = hasJsonContentType(req);
    if (route.contentTypeAlways && !json) {
      throw new HttpError(415, '请求须带 Content-Type: application/json');
    }
    if (!route.contentTypeAlways && !route.body && req.headers['content-type'] !== undefined) {
      throw new HttpError(400, '不带请求内容的同步请求不应带 Content-Type');
    }
    const context = { params, query: url.searchParams, body: null };
    if (route.auth) Object.assign(context, this.authenticate(req));
    const text = await readBody(req, BODY_LIMIT);
    if (route.body) {
      if (!json) throw new HttpError(415, '请求须带 Content-Type: application/json');
      context.body = parseJsonObject(text);
    } else if (text.length > 0) {
      throw new HttpError(400, '该请求不应带请求内容');
    }
    return context;
  }

  authenticate(req) {
    const header = req.headers.authorization;
    const found = /^Bearer (.*)$/.exec(header ?? '');
    if (!found || !TOKEN.test(found[1])) {
      throw new HttpError(401, '缺少或无效的登录凭据', { 'WWW-Authenticate': 'Bearer' });
    }
    const user = this.state.userForToken(found[1]);
    if (!user) throw new HttpError(401, '登录已失效，请重新登录。', { 'WWW-Authenticate': 'Bearer' });
    return { user, token: found[1] };
  }

  corsHeaders(req) {
    const origin = req.headers.origin;
    if (origin === undefined || !this.state.config.allowedOrigins.includes(origin)) return {};
    return { 'Access-Control-Allow-Origin': origin, Vary: 'Origin' };
  }

  preflight(req, url, cors) {
    const method = req.headers['access-control-request-method'];
    const asked = (req.headers['access-control-request-headers'] ?? '')
      .split(',')
      .map((name) => name.trim().toLowerCase())
      .filter((name) => name !== '');
    const refused =
      !cors['Access-Control-Allow-Origin'] ||
      !ALLOWED_METHODS.split(', ').includes(method) ||
      asked.some((name) => !ALLOWED_HEADERS.includes(name)) ||
      !url.pathname.startsWith('/v1/');
    if (refused) return { status: 403, body: { detail: '跨域请求不被允许' } };
    return {
      status: 204,
      headers: {
        ...cors,
        'Access-Control-Allow-Methods': ALLOWED_METHODS,
        'Access-Control-Allow-Headers': ALLOWED_HEADERS.join(', '),
        'Access-Control-Max-Age': '600',
      },
    };
  }

  async handleControl(req, res, url) {
    try {
      const { route, params } = match(CONTROL, req.method, url.pathname);
      const text = await readBody(req, BODY_LIMIT);
      const body = text.length > 0 ? parseJsonObject(text) : {};
      send(res, route.handler(this, { params, query: url.searchParams, body }));
    } catch (error) {
      if (!(error instanceof HttpError)) throw error;
      send(res, errorReply(error));
    }
  }
}

/** Starts a server on 127.0.0.1:port; resolves with it once it listens. */
export async function startServer({ port = 0, ...config } = {}) {
  const server = new TestServer(config);
  await server.listen(port);
  return server;
}
