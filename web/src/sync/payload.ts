import type { Payload } from '../board/types';

// Task payloads as sync handles them. A payload travels between this device,
// the server and the conflict records, so it is treated as plain JSON: the
// server may add or leave out members (a server without ordering sends no
// sort orders), and every member that is not looked at is carried along.

export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };

export type { Payload };

/** A member of a payload that may be missing: undefined stands for absent. */
export type Member = unknown;

/** The members of a task payload, in the order the schema writes them. */
export const TASK_PAYLOAD_MEMBERS = [
  'id',
  'title',
  'body',
  'category',
  'due_date',
  'scheduled_date',
  'important',
  'urgent',
  'completed',
  'sort_order',
  'created_at',
  'updated_at',
  'subtasks',
] as const;

export const SUBTASK_PAYLOAD_MEMBERS = ['id', 'task_id', 'title', 'completed', 'sort_order', 'created_at'] as const;

/** A deep copy of a JSON value; merges never hand out their inputs. */
export function copyJson<T>(value: T): T {
  return value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T);
}

export function hasMember(object: object | null | undefined, key: string): boolean {
  return (
    !!object &&
    Object.prototype.hasOwnProperty.call(object, key) &&
    (object as Record<string, unknown>)[key] !== undefined
  );
}

/** A member's value; undefined when the object lacks it. */
export function memberOf(object: object | null | undefined, key: string): Member {
  return hasMember(object, key) ? (object as Record<string, unknown>)[key] : undefined;
}

/** A version's subtasks; none for a deleted task or a payload without the member. */
export function subtasksOf(task: Payload | null): Record<string, unknown>[] {
  const list = task ? memberOf(task, 'subtasks') : undefined;
  return Array.isArray(list) ? (list as Record<string, unknown>[]) : [];
}

/** Sets a member, or removes it when the value is absent. */
export function setMember(object: Record<string, unknown>, key: string, value: Member): void {
  if (value === undefined) delete object[key];
  else object[key] = value;
}

/** The JSON text of a stored payload as a value; SQL NULL and an empty text are a deleted task. */
export function parsePayload<T = Payload>(text: string | null | undefined): T | null {
  if (text === null || text === undefined || text === '') return null;
  return JSON.parse(text) as T;
}

/**
 * A task as the board loads it, reduced to the members of a task payload.
 * The board's rows carry the schema's hand-over columns as well; they are
 * not part of the task and a server that knows the payload's members refuses
 * them, so a loaded task is reduced before it is compared, merged or sent.
 */
export function toTaskPayload(row: object | null | undefined): Payload | null {
  if (!row) return null;
  const task = row as Record<string, unknown>;
  const payload: Record<string, unknown> = {};
  for (const key of TASK_PAYLOAD_MEMBERS) {
    if (key === 'subtasks') continue;
    if (hasMember(task, key)) payload[key] = copyJson(task[key]);
  }
  const subtasks = Array.isArray(task.subtasks) ? (task.subtasks as Record<string, unknown>[]) : [];
  payload.subtasks = subtasks.map((subtask) => {
    const copy: Record<string, unknown> = {};
    for (const key of SUBTASK_PAYLOAD_MEMBERS) {
      if (hasMember(subtask, key)) copy[key] = copyJson(subtask[key]);
    }
    return copy;
  });
  return payload as Payload;
}
