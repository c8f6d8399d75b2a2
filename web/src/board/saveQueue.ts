import { ref, type Ref } from 'vue';
import { errorText } from '../native';

// The serial writer between the board's in-memory tasks and the database.
// Writes run one at a time in the order they were made; the first failure
// stops the queue so that no later write can overtake it, and the failed write
// stays first until the user retries. Each write gets its time and operation
// id when it is queued, so a write that is sent twice is the same command to
// the database, which then ignores the repeat.

/** A write of the board, bound at queueing time to (time, operation id). */
export type QueuedWrite = (time: Date, operationId: string) => Promise<unknown>;

/** The write the queue stopped at, as the user can recognise it. */
export interface FailedWrite {
  /** What the write does, e.g. 修改任务「买菜」. */
  what: string;
  /** The failure as text. */
  error: string;
}

export interface SaveQueue {
  /** Empty while the queue runs normally; the stop message while it is stopped. */
  readonly saveError: Ref<string>;
  /** Writes still queued, the running one included. */
  readonly pendingCount: Ref<number>;
  /**
   * Queues a write and starts the queue, unless it is stopped (then the write
   * waits for `retry`). `what` names the change for the user, should it be lost.
   */
  enqueue(write: QueuedWrite, what?: string): void;
  /** Runs the queue (or joins the run in progress) until it is empty or a write fails; never rejects. */
  flush(): Promise<void>;
  /** Clears the stop message and runs the queue again, starting with the write that failed. */
  retry(): void;
  hasPending(): boolean;
  /** The write that failed and stays first, until it runs successfully or is dropped. */
  failedWrite(): FailedWrite | null;
  /** Gives up the failed write (the user chose to lose it); later writes keep their order and wait for a flush. */
  dropFailed(): void;
}

export interface SaveQueueOptions {
  now?: () => Date;
  newOperationId?: () => string;
}

function saveFailedMessage(error: unknown): string {
  return `保存失败：${errorText(error)}。请检查磁盘后重试，未保存的修改仍在窗口中。`;
}

export function createSaveQueue(options: SaveQueueOptions = {}): SaveQueue {
  const now = options.now ?? (() => new Date());
  const newOperationId = options.newOperationId ?? (() => crypto.randomUUID());

  const saveError = ref('');
  const pendingCount = ref(0);
  const entries: Array<{ write: QueuedWrite; time: Date; operationId: string; what: string }> = [];
  let failure: FailedWrite | null = null;
  // The run in progress, if any. `running` turns false in the same step in
  // which the run sees the list empty or stops, so a write queued right after
  // starts a new run instead of joining one that has ended.
  let drain: Promise<void> = Promise.resolve();
  let running = false;

  async function runDrain(): Promise<void> {
    running = true;
    try {
      // The list is read afresh after every write: writes queued meanwhile are
      // picked up by this same run.
      while (entries.length > 0) {
        const entry = entries[0];
        try {
          await entry.write(entry.time, entry.operationId);
        } catch (error) {
          failure = { what: entry.what, error: errorText(error) };
          saveError.value = saveFailedMessage(error);
          return;
        }
        failure = null;
        entries.shift();
        pendingCount.value = entries.length;
        saveError.value = '';
      }
    } finally {
      running = false;
    }
  }

  function flush(): Promise<void> {
    if (!running) drain = runDrain();
    return drain;
  }

  return {
    saveError,
    pendingCount,
    enqueue(write, what = '保存修改') {
      entries.push({ write, time: now(), operationId: newOperationId(), what });
      pendingCount.value = entries.length;
      if (saveError.value === '') void flush();
    },
    flush,
    retry() {
      saveError.value = '';
      void flush();
    },
    hasPending: () => entries.length > 0,
    failedWrite: () => failure,
    dropFailed() {
      if (!failure || running) return;
      failure = null;
      entries.shift();
      pendingCount.value = entries.length;
      saveError.value = '';
    },
  };
}
