// The shapes of the board's data as the front end holds it. A loaded task
// carries every column of `tasks` plus its subtasks; a loaded subtask every
// column of `subtasks`. Integer columns are numbers, NULL is null.

export type TaskCategory = 'work' | 'life' | 'study';

/** The board's three sections: the tasks of today, of tomorrow, and all of them. */
export type Section = 'today' | 'tomorrow' | 'pool';

/** 0 or 1, as the flags are stored. */
export type Flag = 0 | 1;

export interface Subtask {
  id: string;
  task_id: string;
  title: string;
  completed: Flag;
  created_at: string;
  sort_order: number;
}

export interface Task {
  id: string;
  title: string;
  body: string;
  due_date: string | null;
  /** A local date key; null means the task sits in the pool only. */
  scheduled_date: string | null;
  important: Flag;
  urgent: Flag;
  completed: Flag;
  created_at: string;
  updated_at: string;
  /** Hand-over columns that only the schema's triggers fill; null at rest. */
  creation_subtasks?: string | null;
  editing_subtasks?: string | null;
  category: TaskCategory | null;
  sort_order: number;
  subtasks: Subtask[];
}

/** The seven kinds of command row, the only way the front end changes tasks and subtasks. */
export type LocalCommandKind =
  | 'create_task'
  | 'update_task'
  | 'update_details'
  | 'create_subtask'
  | 'update_subtask'
  | 'delete_task'
  | 'delete_subtask';

/** A subtask as a task payload carries it. */
export interface SubtaskPayload {
  id: string;
  task_id: string;
  title: string;
  completed: Flag;
  sort_order: number;
  created_at: string;
}

/** One task with its subtasks as the schema builds it for sync and conflicts; null stands for a deleted task. */
export interface TaskPayload {
  id: string;
  title: string;
  body: string;
  category: TaskCategory | null;
  due_date: string | null;
  scheduled_date: string | null;
  important: Flag;
  urgent: Flag;
  completed: Flag;
  sort_order: number;
  created_at: string;
  updated_at: string;
  subtasks: SubtaskPayload[];
}

/** A task payload as it travels: the known members, and any others a server sent along, carried unread. */
export type Payload = TaskPayload & Record<string, unknown>;

/** The paths a merge left to the user, in the order it found them ("title", "subtasks.{id}.title", "task"…). */
export type ConflictPaths = string[];

/**
 * An open sync conflict, one `sync_conflicts` row of the account file: the
 * merge of `base`, `local` (this device's task when it was recorded) and
 * `remote` (the server's version at `remoteRevision`) left `paths` to the
 * user; `suggested` is that merge with those paths at the base's values. A
 * version is null for a deleted task, the suggestion null where the merge
 * made none (a deletion, another creation time, no base).
 */
export interface SyncConflict {
  taskId: string;
  base: Payload | null;
  local: Payload | null;
  remote: Payload | null;
  suggested: Payload | null;
  paths: ConflictPaths;
  remoteRevision: number;
}

/** One version's entry of the version history. */
export interface ReleaseEntry {
  version: string;
  items: string[];
}
