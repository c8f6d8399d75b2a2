import { ref, shallowRef, type Ref, type ShallowRef } from 'vue';
import { checkForUpdateNative, nativeBridge, type UpdateHandle, type UpdaterBridge } from './updateHandle';

// Updates from the signed packages of the program's server: one check,
// download with progress, and the start of the installer, which ends the
// program. The shell does the network work and verifies the package; this
// composable drives it and holds what the update dialog shows.

export type UpdaterPhase = 'idle' | 'checking' | 'downloading' | 'installing';

/** Resolves with the function that lets go of the guard, or rejects with an Error to show. */
export type InstallGuard = () => Promise<() => void>;

export const UPDATE_TEXTS = {
  upToDate: '已是最新版本',
  checkFailed: '暂时无法检查更新，请稍后重试。',
  noUpdateNow: '当前没有可用更新',
  versionChanged: '可用版本已变化，请确认后再更新。',
  downloadFailed: '下载或校验更新失败，请稍后重试。',
  unsaved: '仍有数据未保存，请重试。',
  installerFailed: '无法启动安装程序，请重试。',
} as const;

const CHECK_TIMEOUT = 10000;
const DOWNLOAD_TIMEOUT = 300000;

declare global {
  interface Window {
    __norvelShell?: { updateFeed?: boolean };
  }
}

/** True inside the program's shell when it takes updates: a feed for this system and a key in the build. */
function shellHasUpdateFeed(): boolean {
  return globalThis.window?.__norvelShell?.updateFeed === true;
}

export interface Updater {
  readonly supported: boolean;
  readonly update: ShallowRef<UpdateHandle | null>;
  readonly phase: Ref<UpdaterPhase>;
  readonly status: Ref<string>;
  readonly error: Ref<string>;
  readonly progress: Ref<number | undefined>;
  checkForUpdate(manual?: boolean): Promise<void>;
  installUpdate(): Promise<void>;
  /** Called before the owning view unmounts: releases the held update. */
  dispose(): void;
}

export interface UpdaterOptions {
  bridge?: UpdaterBridge;
  supported?: boolean;
}

export function useUpdater(installGuard: InstallGuard, options: UpdaterOptions = {}): Updater {
  const bridge = options.bridge ?? nativeBridge;
  const supported = options.supported ?? shellHasUpdateFeed();
  const update = shallowRef<UpdateHandle | null>(null);
  const phase = ref<UpdaterPhase>('idle');
  const status = ref('');
  const error = ref('');
  const progress = ref<number | undefined>(undefined);
  let disposed = false;

  function release(handle: UpdateHandle | null): void {
    handle?.close().catch(() => {});
  }

  async function runCheck(): Promise<UpdateHandle | null> {
    const found = await checkForUpdateNative(bridge, CHECK_TIMEOUT);
    if (disposed) {
      release(found);
      return null;
    }
    release(update.value);
    update.value = found;
    return found;
  }

  async function checkForUpdate(manual = false): Promise<void> {
    if (!supported || phase.value !== 'idle') return;
    phase.value = 'checking';
    if (manual) {
      status.value = '';
      error.value = '';
    }
    try {
      const found = await runCheck();
      if (manual && !found) status.value = UPDATE_TEXTS.upToDate;
    } catch {
      if (manual) error.value = UPDATE_TEXTS.checkFailed;
    } finally {
      phase.value = 'idle';
    }
  }

  async function installUpdate(): Promise<void> {
    const confirmed = update.value;
    if (!confirmed || phase.value !== 'idle') return;
    phase.value = 'checking';
    error.value = '';
    status.value = '';
    progress.value = undefined;
    let failureText: string = UPDATE_TEXTS.checkFailed;
    let releaseGuard: (() => void) | undefined;
    try {
      const found = await runCheck();
      if (!found) {
        status.value = UPDATE_TEXTS.noUpdateNow;
        return;
      }
      if (found.version !== confirmed.version) {
        status.value = UPDATE_TEXTS.versionChanged;
        return;
      }

      phase.value = 'downloading';
      failureText = UPDATE_TEXTS.downloadFailed;
      let total: number | null | undefined;
      let received = 0;
      await found.download((message) => {
        if (message.event === 'Started') total = message.data.contentLength;
        else if (message.event === 'Progress') received += message.data.chunkLength;
        if (total) progress.value = Math.min(100, Math.floor((received / total) * 100));
      }, DOWNLOAD_TIMEOUT);

      phase.value = 'installing';
      failureText = '';
      releaseGuard = await installGuard();

      failureText = UPDATE_TEXTS.installerFailed;
      await found.install();
    } catch (failure) {
      if (failureText) error.value = failureText;
      else error.value = failure instanceof Error ? failure.message : UPDATE_TEXTS.unsaved;
    } finally {
      releaseGuard?.();
      phase.value = 'idle';
    }
  }

  function dispose(): void {
    disposed = true;
    const held = update.value;
    update.value = null;
    release(held);
  }

  return { supported, update, phase, status, error, progress, checkForUpdate, installUpdate, dispose };
}
