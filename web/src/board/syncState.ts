import { ref } from 'vue';
import type { SyncConflict } from './types';

// The members the sync scheduling fills in; until then they rest in their
// initial state so that the views can already bind them.

export type SyncPhase = 'idle' | 'success' | 'pending' | 'failed';

export function useSyncState() {
  return {
    syncing: ref(false),
    manualSyncing: ref(false),
    hasPendingSync: ref(false),
    applyingRemoteChanges: ref(false),
    syncPhase: ref<SyncPhase>('idle'),
    syncStatus: ref(''),
    syncConflicts: ref<SyncConflict[]>([]),
  };
}
