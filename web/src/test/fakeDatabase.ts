import { SqlDatabase } from '../native';
import { LOCAL_DATABASE_URL, type LocalDatabase, type WriteTarget } from '../board/LocalDatabase';
import { localDateKey } from '../board/localDate';
import type { LocalCommandKind, Task } from '../board/types';

// A LocalDatabase for the workspace's unit tests: it keeps the tasks that
// loadTasks returns, records each write with the space it was sent to, and
// lets a test fail or hold writes. The SQL itself is exercised against the
// real native side in the integration tests.

export type RecordedWrite =
  | {
      op: 'command';
      kind: LocalCommandKind;
      taskId: string;
      subtaskId: string | null;
      payload: string | null;
      localDate: string;
      occurredAt: string;
      operationId: string;
      space: string;
    }
  | { op: 'taskOrder'; ids: string[]; space: string }
  | { op: 'subtaskOrder'; taskId: string; ids: string[]; space: string }
  | { op: 'observation'; startup: boolean; localDate: string; observedAt: string; space: string };

export class FakeDatabase implements LocalDatabase {
  readonly writes: RecordedWrite[] = [];
  /** What loadTasks returns (as copies). */
  stored: Task[] = [];
  loads = 0;
  private current: SqlDatabase | null = null;
  private url = LOCAL_DATABASE_URL;
  private failures: Array<{ match: (w: RecordedWrite) => boolean; error: unknown }> = [];
  /** Awaited before each write is recorded; a test can hold writes with it. */
  beforeWrite: (w: RecordedWrite) => Promise<void> = async () => undefined;
  failOpen: unknown = null;
  failLoad: unknown = null;

  /** Fails every write that matches until the returned function is called. */
  refuse(match: (w: RecordedWrite) => boolean, error: unknown): () => void {
    const previous = this.beforeWrite;
    let refusing = true;
    this.beforeWrite = async (write) => {
      await previous(write);
      if (refusing && match(write)) throw error;
    };
    return () => (refusing = false);
  }

  /** Fails the next write that matches, once. */
  failNext(match: (w: RecordedWrite) => boolean, error: unknown): void {
    this.failures.push({ match, error });
  }

  commands(): Extract<RecordedWrite, { op: 'command' }>[] {
    return this.writes.filter((w): w is Extract<RecordedWrite, { op: 'command' }> => w.op === 'command');
  }

  private async record(write: RecordedWrite): Promise<void> {
    await this.beforeWrite(write);
    const failure = this.failures.findIndex((f) => f.match(write));
    if (failure >= 0) throw this.failures.splice(failure, 1)[0].error;
    this.writes.push(write);
  }

  private space(target: WriteTarget): string {
    if (target) return target.path;
    if (!this.current) throw new Error('本机数据库尚未打开');
    return this.current.path;
  }

  async openLocalDatabase() {
    if (this.failOpen) throw this.failOpen;
    this.current = SqlDatabase.get(this.url);
    return this.current;
  }
  async openSpaceDatabase(url: string) {
    return SqlDatabase.get(url);
  }
  async switchDatabase(handle: SqlDatabase) {
    if (this.current?.path === handle.path) return;
    this.current = handle;
    this.url = handle.path;
  }
  currentDatabaseUrl() {
    return this.url;
  }
  currentDatabase() {
    return this.current;
  }
  async loadTasks() {
    this.loads++;
    if (this.failLoad) throw this.failLoad;
    return JSON.parse(JSON.stringify(this.stored)) as Task[];
  }
  async countTasks() {
    return this.stored.length;
  }
  async countHistory() {
    return 0;
  }
  async insertLocalCommand(
    kind: LocalCommandKind,
    taskId: string,
    subtaskId: string | null = null,
    payload: unknown = null,
    time: Date = new Date(),
    operationId: string = crypto.randomUUID(),
    target?: WriteTarget,
  ) {
    await this.record({
      op: 'command',
      kind,
      taskId,
      subtaskId,
      payload: payload === null ? null : JSON.stringify(payload),
      localDate: localDateKey(0, time),
      occurredAt: time.toISOString(),
      operationId,
      space: this.space(target),
    });
  }
  async updateTaskOrder(ids: readonly string[], target?: WriteTarget) {
    if (ids.length) await this.record({ op: 'taskOrder', ids: [...ids], space: this.space(target) });
  }
  async updateSubtaskOrder(taskId: string, ids: readonly string[], target?: WriteTarget) {
    if (ids.length) await this.record({ op: 'subtaskOrder', taskId, ids: [...ids], space: this.space(target) });
  }
  async recordObservation(startup = false, localDate = '', observedAt = '', target?: WriteTarget) {
    await this.record({ op: 'observation', startup, localDate, observedAt, space: this.space(target) });
  }
}

let serial = 0;

/** A stored task with defaults; subtasks given as [id, completed] pairs. */
export function makeTask(fields: Partial<Task> & { id: string }, subtasks: Array<[string, 0 | 1]> = []): Task {
  const created = `2024-05-01T00:00:${String(serial++ % 60).padStart(2, '0')}.000Z`;
  return {
    title: fields.id,
    body: '',
    due_date: null,
    scheduled_date: null,
    important: 0,
    urgent: 0,
    completed: 0,
    created_at: created,
    updated_at: created,
    creation_subtasks: null,
    editing_subtasks: null,
    category: null,
    sort_order: 0,
    ...fields,
    subtasks: subtasks.map(([id, completed], index) => ({
      id,
      task_id: fields.id,
      title: id,
      completed,
      created_at: created,
      sort_order: index,
    })),
  };
}
