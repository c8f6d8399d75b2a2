// Task operations and the change feed. Each task has a revision that grows by
// one per accepted write; each accepted write gets the account's next change
// sequence. A push is accepted only against the task's current revision.
import { canonicalJson } from './canonical.mjs';
import { HttpError, UUID, invalid, issue, reply, requireInteger, requireMembers } from './http.mjs';
import { checkTaskPayload } from './payload.mjs';

const OPERATION_ID = /^(?:[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}|[0-9a-f]{32})$/;
export const PAGE_LIMIT = 100;

function currentOf(space, taskId) {
  return space.tasks.get(taskId) ?? { revision: 0, task: null };
}

/** Stores a write as the task's next revision and appends it to the feed. */
export function commitWrite(space, taskId, task) {
  const revision = currentOf(space, taskId).revision + 1;
  const sequence = space.changes.length + 1;
  space.tasks.set(taskId, { revision, task });
  space.changes.push({ sequence, task_id: taskId, revision, task });
  return { revision, sequence };
}

function conflict(space, taskId) {
  const { revision, task } = currentOf(space, taskId);
  return new HttpError(409, { status: 'conflict', revision, task });
}

function pushOperation(state, { user, params, body }) {
  const taskId = params.taskId;
  if (!UUID.test(taskId)) throw new HttpError(404, '任务编号无效');
  requireMembers(body, ['operation_id', 'base_revision', 'task']);
  const { operation_id: operationId, task } = body;
  if (typeof operationId !== 'string' || !OPERATION_ID.test(operationId)) {
    throw invalid([issue('value_error', ['body', 'operation_id'], 'a lower-case UUID or 32 hex digits')]);
  }
  const base = requireInteger(body, 'base_revision');
  checkTaskPayload(task, taskId, { legacyOrdering: state.config.legacyOrdering });

  const space = state.space(user);
  const fingerprint = `${taskId}\n${base}\n${canonicalJson(task)}`;
  const earlier = space.operations.get(operationId);
  // Only an exact repeat gets the first answer: a device that rebased keeps
  // the operation id and sends a new base and task, which is a new write.
  if (state.config.dedupOperations && earlier?.fingerprint === fingerprint) {
    return reply(200, { revision: earlier.revision, sequence: earlier.sequence });
  }
  if (base !== currentOf(space, taskId).revision) throw conflict(space, taskId);
  const result = commitWrite(space, taskId, task);
  space.operations.set(operationId, { fingerprint, ...result });
  return reply(200, result);
}

function queryInteger(query, name, { min, max }) {
  const text = query.get(name);
  if (text === null || !/^[0-9]{1,15}$/.test(text) || Number(text) < min || Number(text) > max) {
    throw invalid([issue('int_parsing', ['query', name], `an integer from ${min} to ${max}`)]);
  }
  return Number(text);
}

function changes(state, { user, query, fault }) {
  const after = queryInteger(query, 'after', { min: 0, max: Number.MAX_SAFE_INTEGER });
  const limit = queryInteger(query, 'limit', { min: 1, max: PAGE_LIMIT });
  const log = state.space(user).changes;
  // Sequences are 1, 2, 3, … so change n sits at index n - 1.
  const overlap = fault?.kind === 'repeat-changes' ? fault.overlap ?? PAGE_LIMIT : 0;
  const start = Math.max(0, Math.min(after, log.length) - overlap);
  const page = log.slice(start, start + limit);
  const last = page.length > 0 ? page[page.length - 1].sequence : after;
  const cursor = state.config.cursorMode === 'page' ? last : log.length;
  return reply(200, { changes: page, cursor });
}

export const taskRoutes = [
  { method: 'POST', path: '/v1/tasks/:taskId/operations', auth: true, body: true, handler: pushOperation },
  { method: 'GET', path: '/v1/changes', auth: true, handler: changes },
];
