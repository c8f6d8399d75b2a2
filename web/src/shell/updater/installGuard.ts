import type { InstallGuard } from './useUpdater';

// The install guard of the task workspace: the installer ends the program,
// so it may start only when no data work is running or pending. The checks
// refuse at once; only the save queue is waited for. Once granted, the
// space-switch guard stays held until the process ends (or the install
// fails and the updater calls the release).

export const INSTALL_GUARD_TEXTS = {
  busy: '数据正在处理，请稍后再更新。',
  notReady: '本机数据尚未就绪，请稍后再更新。',
  composerOpen: '请先保存或关闭正在编辑的任务。',
  saveFailed: '请先重试保存本机修改。',
} as const;

/** What the guard reads of the workspace's state (`TaskWorkspaceState` members). */
export interface InstallGuardState {
  /** The start-up sign-in restore has ended. */
  readonly tokenChecked: boolean;
  readonly spaceBusy: boolean;
  /** A sync run is in progress. */
  readonly syncing: boolean;
  readonly ready: boolean;
  readonly creatingTask: unknown;
  readonly creatingSaving: boolean;
  readonly saveError: string;
  beginSpaceSwitch(): Promise<void>;
  endSpaceSwitch(): void;
}

export function createInstallGuard(state: InstallGuardState): InstallGuard {
  return async () => {
    if (!state.tokenChecked || state.spaceBusy || state.syncing) throw new Error(INSTALL_GUARD_TEXTS.busy);
    if (!state.ready) throw new Error(INSTALL_GUARD_TEXTS.notReady);
    if (state.creatingTask !== null || state.creatingSaving) throw new Error(INSTALL_GUARD_TEXTS.composerOpen);
    await state.beginSpaceSwitch();
    if (state.saveError) {
      state.endSpaceSwitch();
      throw new Error(INSTALL_GUARD_TEXTS.saveFailed);
    }
    return () => state.endSpaceSwitch();
  };
}
