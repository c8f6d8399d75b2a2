import { computed, ref, type Ref } from 'vue';
import { LOCAL_DATABASE_URL, type LocalDatabase } from './LocalDatabase';
import { createLocalOperationRunner } from './localOperation';
import type { SaveQueue } from './saveQueue';

// The guard that lets other parts change the current database safely. It is
// a flag, not a lock: a second holder is refused instead of waiting. Taking
// it empties the save queue first, so no edit of one space is left to land
// after the switch; while it is held the periodic observation is not queued.

const SPACE_SWITCH_HELD = '正在切换数据空间';
/** Writes still queued after a flush: the save queue holds a failed write. */
export const SAVES_UNWRITTEN = '仍有修改未保存成功，请先重试保存';

export interface SpaceGuardOptions {
  db: LocalDatabase;
  queue: SaveQueue;
  ready: Ref<boolean>;
}

export function useSpaceGuard({ db, queue, ready }: SpaceGuardOptions) {
  const switchingSpace = ref(false);
  const preparingSpace = ref(false);
  const localOperationRunning = ref(false);
  const spaceBusy = computed(() => preparingSpace.value || switchingSpace.value || localOperationRunning.value);

  async function beginSpaceSwitch(): Promise<void> {
    if (switchingSpace.value) throw new Error(SPACE_SWITCH_HELD);
    switchingSpace.value = true;
    await queue.flush();
    if (queue.hasPending()) {
      switchingSpace.value = false;
      throw new Error(SAVES_UNWRITTEN);
    }
  }

  function endSpaceSwitch(): void {
    switchingSpace.value = false;
  }

  const runLocalOperation = createLocalOperationRunner({
    ready: () => ready.value,
    busy: () => spaceBusy.value,
    localOperationRunning,
    localSpaceCurrent: () => db.currentDatabaseUrl() === LOCAL_DATABASE_URL,
    beginSpaceSwitch,
    endSpaceSwitch,
  });

  return {
    switchingSpace,
    preparingSpace,
    localOperationRunning,
    spaceBusy,
    beginSpaceSwitch,
    endSpaceSwitch,
    runLocalOperation,
  };
}
