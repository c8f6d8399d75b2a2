import type { Ref } from 'vue';

// The guard around each command of the data management page on the local
// space (notes.db). One runs at a time, never while the space is being
// prepared or switched; while the local space is the board's current space,
// the save queue is flushed and the space-switch guard is held for the whole
// command, so no edit of the board is written meanwhile.

const SPACE_NOT_READY = '请等待数据空间就绪后再试。';

export type LocalOperation = <T>(operation: () => Promise<T>) => Promise<T>;

export interface LocalOperationGuard {
  ready: () => boolean;
  /** An account-space preparation, a space switch or a local operation runs. */
  busy: () => boolean;
  localOperationRunning: Ref<boolean>;
  /** The board's current space is the local space. */
  localSpaceCurrent: () => boolean;
  beginSpaceSwitch: () => Promise<void>;
  endSpaceSwitch: () => void;
}

export function createLocalOperationRunner(guard: LocalOperationGuard): LocalOperation {
  return async function runLocalOperation<T>(operation: () => Promise<T>): Promise<T> {
    if (!guard.ready() || guard.busy()) throw new Error(SPACE_NOT_READY);
    const localCurrent = guard.localSpaceCurrent();
    guard.localOperationRunning.value = true;
    let guardTaken = false;
    try {
      if (localCurrent) {
        await guard.beginSpaceSwitch();
        guardTaken = true;
      }
      return await operation();
    } finally {
      // A refused guard stays with its holder.
      if (guardTaken) guard.endSpaceSwitch();
      guard.localOperationRunning.value = false;
    }
  };
}
