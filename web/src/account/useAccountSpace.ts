import { nextTick, reactive, shallowRef, watch } from 'vue';
import { errorText } from '../native';
import { LOCAL_DATABASE_URL, localDatabase, type LocalDatabase } from '../board/LocalDatabase';
import type { SqlDatabase } from '../native';
import type { Task } from '../board/types';
import type { SyncPhase } from '../board/syncState';
import type { SyncConflict } from '../board/types';
import { accountClient, AccountServiceError, type AccountClient } from './accountClient';
import {
  accountCommands,
  type AccountCommands,
  type AccountSpaceStatus,
  type LocalImportPreview,
  type LocalImportResult,
} from './accountCommands';

// The sign-in of the running program and the switching between the local
// space and the signed-in account's space. The access token lives here, in
// a private ref that only this code, the dialog it is handed to and the sync
// scheduling (through `accessToken`) read; the shared workspace state holds
// the user name, the account id and the spaces, never the token.

export const SESSION_EXPIRED = '登录已失效，请重新登录。';
export const SESSION_UNVERIFIED = '暂时无法验证登录状态，凭据已保留。可离线使用或稍后重新登录。';
export const CREDENTIAL_STORE_FAILED = '无法读取或清除本机登录凭据，请检查系统密钥环。';
export const LOCAL_NOT_READY = '本机数据库尚未打开，无法准备账号数据空间。';
export const PREPARING = '正在准备账号数据空间…';
export const SPACE_NOT_PREPARED = '账号数据空间尚未准备好。';
export const USING_ACCOUNT_SPACE = '当前使用账号数据空间。';
export const USING_LOCAL_SPACE = '当前使用本机数据。';
export const SIGN_OUT_BUSY = '请等待当前操作完成后再退出。';
export const SIGN_OUT_SWITCH_FAILED = '无法切回本机数据，请重试。';
export const SIGN_OUT_DELETE_FAILED = '无法清除本机登录状态，请重试。';

export const preparedStatus = (status: AccountSpaceStatus): string => {
  if (status.imported) return '本机任务曾导入过；此后在本机空间所做的修改仍留在本机。';
  if (status.taskCount > 0 || status.historyCount > 0) return `账号空间已有 ${status.taskCount} 个任务和历史记录。`;
  if (status.outboxCount > 0) return `账号空间保留着 ${status.outboxCount} 条待同步修改。`;
  return '账号本机空间已准备好。';
};
export const importedStatus = (result: LocalImportResult) =>
  `导入 ${result.imported} 个，跳过 ${result.skipped} 个。本机数据已保留。`;

/** What the sign-in reads and writes of the task workspace state. */
export interface AccountWorkspace {
  ready: boolean;
  initialized: boolean;
  showWelcome: boolean;
  showUpdateNotes: boolean;
  userName: string;
  accountId: string;
  accountDatabaseUrl: string;
  accountSpaceActive: boolean;
  preparingSpace: boolean;
  signingOut: boolean;
  tokenChecked: boolean;
  readonly spaceBusy: boolean;
  syncing: boolean;
  syncPhase: SyncPhase;
  syncStatus: string;
  syncConflicts: SyncConflict[];
  beginSpaceSwitch(): Promise<void>;
  endSpaceSwitch(): void;
  replaceTasks(list: Task[]): void;
}

/** What the sync scheduling lends the sign-in; connected once both exist. */
export interface SyncHooks {
  runSync(): Promise<void>;
  replaceTasksFromSync(tasks: Task[]): void;
}

export interface AccountSpaceOptions {
  database?: LocalDatabase;
  commands?: AccountCommands;
  client?: AccountClient;
  /** Where the focus goes when the account dialog closes and no element was remembered. */
  focusFallback?: () => void;
}

export function useAccountSpace(ws: AccountWorkspace, options: AccountSpaceOptions = {}) {
  const db = options.database ?? localDatabase;
  const commands = options.commands ?? accountCommands;
  const client = options.client ?? accountClient;

  const token = shallowRef('');
  const dialog = reactive({
    open: false,
    startup: false,
    initialError: '',
    spaceStatus: '',
    spaceError: '',
    hasLocalData: false,
    localTaskCount: 0,
    localHistoryCount: 0,
    canImport: false,
    importPreview: null as LocalImportPreview | null,
  });
  let autoOpenPending = true;
  let focusAfterClose: HTMLElement | null = null;
  let sync: SyncHooks | null = null;
  // Every sign-in and sign-out starts a new generation; work that began in
  // an earlier one drops its results instead of mixing two accounts.
  let generation = 0;

  function connectSync(hooks: SyncHooks): void {
    sync = hooks;
  }

  // The session's three parts change together, in one synchronous step.
  function setSession(newToken: string, userName: string, accountId: string): void {
    generation += 1;
    token.value = newToken;
    ws.userName = userName;
    ws.accountId = accountId;
    ws.accountDatabaseUrl = '';
  }

  function waitForInitialized(): Promise<void> {
    if (ws.initialized) return Promise.resolve();
    return new Promise((resolve) => {
      const stop = watch(
        () => ws.initialized,
        (done) => {
          if (!done) return;
          stop();
          resolve();
        },
      );
    });
  }

  async function restoreSignIn(): Promise<void> {
    try {
      const stored = await commands.loadAccountToken();
      if (stored === null) return;
      let identity;
      try {
        identity = await client.fetchMe(stored);
      } catch (failure) {
        if (failure instanceof AccountServiceError && failure.status === 401) {
          await commands.deleteAccountToken();
          dialog.initialError = SESSION_EXPIRED;
        } else {
          dialog.initialError = SESSION_UNVERIFIED;
        }
        return;
      }
      setSession(stored, identity.username, identity.id);
      await waitForInitialized();
      if (ws.ready) {
        await prepareSpace(identity.id, true);
      } else {
        dialog.spaceError = LOCAL_NOT_READY;
        dialog.open = true;
      }
    } catch {
      dialog.initialError = CREDENTIAL_STORE_FAILED;
    } finally {
      ws.tokenChecked = true;
    }
  }

  async function prepareSpace(accountId: string, atStartup = false): Promise<void> {
    const mine = generation;
    ws.preparingSpace = true;
    dialog.spaceError = '';
    dialog.importPreview = null;
    dialog.spaceStatus = PREPARING;
    try {
      const status = await commands.prepareAccountSpace(accountId);
      let taskCount = 0;
      let historyCount = 0;
      if (db.currentDatabaseUrl() === LOCAL_DATABASE_URL) {
        taskCount = await db.countTasks();
        historyCount = await db.countHistory();
      }
      if (mine !== generation) return;
      ws.accountId = accountId;
      ws.accountDatabaseUrl = status.databaseUrl;
      ws.accountSpaceActive = db.currentDatabaseUrl() === status.databaseUrl;
      dialog.localTaskCount = taskCount;
      dialog.localHistoryCount = historyCount;
      dialog.hasLocalData = taskCount > 0 || historyCount > 0;
      dialog.canImport = status.canImport;
      dialog.spaceStatus = preparedStatus(status);
      if (!dialog.hasLocalData || (atStartup && status.imported)) await enterAccountSpace(false);
    } catch (failure) {
      if (mine !== generation) return;
      dialog.spaceError = `准备账号空间失败：${errorText(failure)}`;
      dialog.spaceStatus = '';
    } finally {
      ws.preparingSpace = false;
    }
  }

  async function onSignedIn(newToken: string, userName: string, accountId: string): Promise<void> {
    // The start-up check decides first; the dialog offers no sign-in until then.
    if (!ws.tokenChecked) return;
    setSession(newToken, userName, accountId);
    dialog.initialError = '';
    await prepareSpace(accountId);
    if (ws.accountSpaceActive) closeAccountDialog();
  }

  async function onActivateSpace(): Promise<void> {
    if (!ws.tokenChecked) return;
    await enterAccountSpace(false);
    if (ws.accountSpaceActive) closeAccountDialog();
  }

  async function importLocal(): Promise<void> {
    if (!ws.tokenChecked) return;
    await enterAccountSpace(true);
  }

  async function enterAccountSpace(withImport: boolean): Promise<void> {
    if (!ws.accountDatabaseUrl) {
      if (ws.accountId) await prepareSpace(ws.accountId);
      else dialog.spaceError = SPACE_NOT_PREPARED;
      return;
    }
    const mine = generation;
    const accountId = ws.accountId;
    const url = ws.accountDatabaseUrl;
    ws.preparingSpace = true;
    dialog.spaceError = '';
    let guarded = false;
    let opened: SqlDatabase | null = null;
    let switched = false;
    try {
      await ws.beginSpaceSwitch();
      guarded = true;
      let result: LocalImportResult | null = null;
      if (withImport && dialog.canImport && db.currentDatabaseUrl() === LOCAL_DATABASE_URL) {
        result = await commands.importLocalSpace(accountId);
      }
      opened = await db.openSpaceDatabase(url);
      const tasks = await db.loadTasks(opened);
      if (mine !== generation) return;
      await db.switchDatabase(opened);
      switched = true;
      (sync?.replaceTasksFromSync ?? ws.replaceTasks)(tasks);
      ws.accountSpaceActive = true;
      dialog.importPreview = null;
      dialog.hasLocalData = false;
      dialog.localTaskCount = 0;
      dialog.localHistoryCount = 0;
      dialog.spaceStatus = result ? importedStatus(result) : USING_ACCOUNT_SPACE;
      void sync?.runSync().catch(() => undefined);
    } catch (failure) {
      dialog.spaceError = `切换数据空间失败：${errorText(failure)}`;
    } finally {
      if (opened && !switched) await opened.close().catch(() => undefined);
      if (guarded) ws.endSpaceSwitch();
      ws.preparingSpace = false;
    }
  }

  async function onRequestImportPreview(): Promise<void> {
    if (!ws.tokenChecked || !ws.accountId || db.currentDatabaseUrl() !== LOCAL_DATABASE_URL) return;
    const mine = generation;
    ws.preparingSpace = true;
    dialog.spaceError = '';
    try {
      const preview = await commands.previewLocalImport(ws.accountId);
      if (mine === generation) dialog.importPreview = preview;
    } catch (failure) {
      if (mine === generation) dialog.spaceError = `无法预览导入：${errorText(failure)}`;
    } finally {
      ws.preparingSpace = false;
    }
  }

  async function signOutLocally(): Promise<void> {
    if (ws.signingOut || ws.spaceBusy || ws.syncing || !ws.tokenChecked) throw new Error(SIGN_OUT_BUSY);
    ws.signingOut = true;
    let guarded = false;
    let opened: SqlDatabase | null = null;
    let switched = false;
    try {
      await ws.beginSpaceSwitch();
      guarded = true;
      if (db.currentDatabaseUrl() !== LOCAL_DATABASE_URL) {
        try {
          opened = await db.openSpaceDatabase(LOCAL_DATABASE_URL);
          const tasks = await db.loadTasks(opened);
          await db.switchDatabase(opened);
          switched = true;
          ws.replaceTasks(tasks);
        } catch {
          throw new Error(SIGN_OUT_SWITCH_FAILED);
        }
      }
      ws.accountSpaceActive = false;
      dialog.spaceStatus = USING_LOCAL_SPACE;
      ws.syncPhase = 'idle';
      ws.syncStatus = '';
      ws.syncConflicts = [];
      try {
        await commands.deleteAccountToken();
      } catch {
        throw new Error(SIGN_OUT_DELETE_FAILED);
      }
      setSession('', '', '');
      dialog.initialError = '';
      dialog.spaceStatus = '';
      dialog.spaceError = '';
      dialog.importPreview = null;
    } finally {
      if (opened && !switched) await opened.close().catch(() => undefined);
      if (guarded) ws.endSpaceSwitch();
      ws.signingOut = false;
    }
  }

  function openAccountDialog(element: HTMLElement | null = null): void {
    focusAfterClose = element;
    dialog.startup = false;
    dialog.open = true;
  }

  function closeAccountDialog(): void {
    dialog.open = false;
    const element = focusAfterClose;
    focusAfterClose = null;
    void nextTick(() => {
      if (element && element.isConnected) element.focus();
      else options.focusFallback?.();
    });
  }

  // The one opening at start-up, once the board and the sign-in check are
  // done and neither the welcome guide nor the version news is shown.
  const stopAutoOpen = watch(
    () => [ws.ready, ws.tokenChecked, ws.showWelcome, ws.showUpdateNotes, dialog.hasLocalData] as const,
    ([ready, checked, welcome, news]) => {
      if (!autoOpenPending || !ready || !checked || welcome || news) return;
      autoOpenPending = false;
      if (token.value) {
        if (dialog.hasLocalData) {
          dialog.startup = false;
          dialog.open = true;
        }
      } else {
        dialog.startup = true;
        dialog.open = true;
      }
    },
    { flush: 'post', immediate: true },
  );

  return {
    /** The access token of this run; empty while signed out. */
    accessToken: () => token.value,
    dialog,
    connectSync,
    restoreSignIn,
    waitForInitialized,
    prepareSpace,
    onSignedIn,
    onActivateSpace,
    importLocal,
    enterAccountSpace,
    onRequestImportPreview,
    signOutLocally,
    openAccountDialog,
    closeAccountDialog,
    stop: stopAutoOpen,
  };
}

export type AccountSpace = ReturnType<typeof useAccountSpace>;
