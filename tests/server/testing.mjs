// Helpers for the server's own tests: a server on a free loopback port and a
// small client that sends exactly what the program's clients send.
import { randomUUID } from 'node:crypto';
import { startServer } from './server.mjs';

export const ORIGIN = 'norvel://localhost';

export async function withServer(config, fn) {
  const server = await startServer(config);
  try {
    return await fn(server, client(server.url));
  } finally {
    await server.close();
  }
}

/** Sends a request; headers default to the account client's (JSON content type). */
export function client(base) {
  async function call(method, path, { body, token, headers = {}, raw } = {}) {
    const init = { method, headers: { ...headers } };
    if (token) init.headers.authorization = `Bearer ${token}`;
    if (body !== undefined) init.body = typeof body === 'string' ? body : JSON.stringify(body);
    if (raw !== undefined) init.body = raw;
    const res = await fetch(base + path, init);
    const text = await res.text();
    let json = null;
    try {
      json = text === '' ? null : JSON.parse(text);
    } catch {
      json = undefined;
    }
    return { status: res.status, body: json, text, headers: res.headers };
  }
  const jsonType = { 'content-type': 'application/json' };
  return {
    call,
    // The account client: the JSON content type on every request.
    account: (method, path, body, token) => call(method, path, { body, token, headers: jsonType }),
    // The sync client: the content type only with a body.
    sync: (method, path, body, token) =>
      call(method, path, { body, token, headers: body === undefined ? {} : jsonType }),
    control: (method, path, body) => call(method, `/__test/${path}`, { body }),
    async signUp(username = 'alice') {
      const { body } = await call('POST', '/__test/accounts', { body: { username, password: 'correct horse' } });
      return body;
    },
  };
}

/** A task payload as the program's triggers build it. */
export function makeTask(overrides = {}, subtaskCount = 0) {
  const id = overrides.id ?? randomUUID();
  const subtasks = Array.from({ length: subtaskCount }, (_, i) => ({
    id: randomUUID(),
    task_id: id,
    title: `步骤 ${i + 1}`,
    completed: 0,
    sort_order: i,
    created_at: '2026-12-13T08:00:00.000Z',
  }));
  return {
    id,
    title: '写周报',
    body: '',
    category: 'work',
    due_date: null,
    scheduled_date: '2026-12-13',
    important: 1,
    urgent: 0,
    completed: 0,
    sort_order: 0,
    created_at: '2026-12-13T08:00:00.000Z',
    updated_at: '2026-12-13T08:00:00.000Z',
    subtasks,
    ...overrides,
  };
}

/** Pushes like the sync client: POST with operation_id, base_revision, task. */
export function push(api, token, taskId, base, task, operationId = randomUUID()) {
  return api.sync('POST', `/v1/tasks/${taskId}/operations`, { operation_id: operationId, base_revision: base, task }, token);
}
