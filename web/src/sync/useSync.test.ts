import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { computed, nextTick, reactive, watch } from 'vue';
import type { LocalDatabase } from '../board/LocalDatabase';
import type { Task } from '../board/types';
import type { SyncEngine, SyncRunResult } from './syncEngine';
import { useSync, type SyncWorkspace } from './useSync';

// The scheduling and the status texts around a run. The engine itself is
// tested against the real native side and the test server; here it is a
// stand-in whose runs the tests finish by hand.

const ACCOUNT_URL = 'sqlite:account-00000000-0000-4000-8000-000000000001.db';

function result(over: Partial<SyncRunResult> = {}): SyncRunResult {
  return { pushed: 0, pulled: 0, historyUploaded: false, historyReceived: 0, pending: 0, conflicts: [], ...over };
}

function setup(over: Partial<SyncWorkspace> & { token?: string } = {}) {
  const signIn = reactive({ token: over.token ?? 'tok' });
  const ws = reactive({
    ready: true,
    tasks: [] as Task[],
    creatingTask: null as Task | null,
    pendingCountValue: 0,
    saveError: '',
    creatingSaving: false,
    accountId: 'acc',
    accountDatabaseUrl: ACCOUNT_URL,
    accountSpaceActive: true,
    signingOut: false,
    tokenChecked: true,
    spaceBusyValue: false,
    syncing: false,
    manualSyncing: false,
    hasPendingSync: false,
    applyingRemoteChanges: false,
    syncPhase: 'idle' as const,
    syncStatus: '',
    syncConflicts: [],
    replaceTasks(list: Task[]) {
      this.tasks = list;
    },
    ...over,
  }) as unknown as SyncWorkspace & { pendingCountValue: number; spaceBusyValue: boolean };
  Object.defineProperty(ws, 'pendingCount', { get: () => ws.pendingCountValue });
  Object.defineProperty(ws, 'spaceBusy', { get: () => ws.spaceBusyValue });

  let currentUrl = ACCOUNT_URL;
  const loaded: Task[][] = [];
  // The file's tasks as single-task reads see them.
  const file = new Map<string, Omit<Task, 'subtasks'>>();
  const handle = {
    select: async (query: string, values: unknown[]) => {
      if (query.includes('FROM subtasks')) return [];
      const row = file.get(values[0] as string);
      return row ? [{ ...row }] : [];
    },
  };
  const database = {
    currentDatabaseUrl: () => currentUrl,
    currentDatabase: () => handle,
    loadTasks: vi.fn(async () => {
      const list = [{ id: `loaded-${loaded.length}` } as Task];
      loaded.push(list);
      return list;
    }),
  } as unknown as LocalDatabase;

  const runs: {
    resolve: (r: SyncRunResult) => void;
    reject: (e: unknown) => void;
    hooks: Parameters<SyncEngine['syncAll']>[2];
  }[] = [];
  const engine: SyncEngine = {
    syncAll: vi.fn(
      (_a: string, _t: string, hooks) =>
        new Promise<SyncRunResult>((resolve, reject) => runs.push({ resolve, reject, hooks })),
    ),
    listConflicts: vi.fn(async () => []),
    hasPendingOutbox: vi.fn(async () => false),
    resolveConflictWithChoices: vi.fn(async () => undefined),
  };
  let phase = 'idle';
  const openDialog = vi.fn();
  const sync = useSync(ws, {
    accessToken: () => signIn.token,
    engine,
    database,
    updaterPhase: () => phase,
    openAccountDialog: openDialog,
  });
  return {
    ws,
    signIn,
    sync,
    engine,
    runs,
    database,
    openDialog,
    file,
    setUrl: (url: string) => (currentUrl = url),
    setPhase: (p: string) => (phase = p),
    async finish(r: SyncRunResult = result()) {
      const run = runs.at(-1)!;
      await run.hooks?.onStep?.('push');
      await run.hooks?.onStep?.('pull');
      run.resolve(r);
      await vi.advanceTimersByTimeAsync(0);
    },
  };
}

beforeEach(() => void vi.useFakeTimers());
afterEach(() => void vi.useRealTimers());

describe('runSync', () => {
  it.each([
    [
      'two open conflicts and nothing queued',
      result({ conflicts: ['a', 'b'] }),
      'success',
      '有 2 个任务需要处理冲突。',
    ],
    ['3 pushed and 1 left', result({ pushed: 3, pending: 1 }), 'pending', '3 项已同步，仍有 1 项待同步。'],
    [
      "only another device's history received",
      result({ historyReceived: 1 }),
      'success',
      '已同步任务：上传 0 项，接收 0 项；历史快照：本机无变化，另保存 1 台设备的记录（暂不展示）。',
    ],
    [
      'pushed, pulled and uploaded',
      result({ pushed: 2, pulled: 5, historyUploaded: true }),
      'success',
      '已同步任务：上传 2 项，接收 5 项；历史快照：已上传本机，另保存 0 台设备的记录（暂不展示）。',
    ],
    ['nothing to do', result(), 'success', '任务和历史已是最新状态。'],
  ])('reports %s', async (_name, outcome, phase, status) => {
    const t = setup();
    const run = t.sync.runSync();
    expect([t.ws.syncing, t.ws.syncStatus]).toEqual([true, '正在同步任务…']);
    await t.finish(outcome);
    await run;
    expect([t.ws.syncPhase, t.ws.syncStatus, t.ws.syncing]).toEqual([phase, status, false]);
  });

  it('reports a failure with its text and shows the changes written before it', async () => {
    const t = setup();
    const run = t.sync.runSync();
    t.runs[0].hooks?.onApplying?.(true);
    t.runs[0].hooks?.onApplying?.(false);
    t.runs[0].reject(new Error('无法连接同步服务，请检查网络或稍后重试。'));
    await run;
    expect([t.ws.syncPhase, t.ws.syncStatus]).toEqual([
      'failed',
      '同步暂未完成：Error: 无法连接同步服务，请检查网络或稍后重试。',
    ]);
    expect(t.ws.tasks).toEqual([{ id: 'loaded-0' }]);
    // A native command's failure is its text alone.
    const again = t.sync.runSync();
    t.runs[1].reject('待同步操作已不存在');
    await again;
    expect(t.ws.syncStatus).toBe('同步暂未完成：待同步操作已不存在');
  });

  it.each([
    ['the updater installs', (t: ReturnType<typeof setup>) => t.setPhase('installing')],
    ['the board is not ready', (t: ReturnType<typeof setup>) => (t.ws.ready = false)],
    ['the local space is current', (t: ReturnType<typeof setup>) => t.setUrl('sqlite:notes.db')],
    ['signed out', (t: ReturnType<typeof setup>) => (t.signIn.token = '')],
    ['a sign-out runs', (t: ReturnType<typeof setup>) => (t.ws.signingOut = true)],
  ])('starts nothing while %s and leaves the status', async (_name, arrange) => {
    const t = setup({ syncStatus: 'earlier' });
    arrange(t);
    await t.sync.runSync();
    expect(t.engine.syncAll).not.toHaveBeenCalled();
    expect(t.ws.syncStatus).toBe('earlier');
  });

  it('runs once at a time, a conflict resolution included', async () => {
    const t = setup();
    const first = t.sync.runSync();
    await t.sync.runSync();
    await t.sync.onResolveConflict('x', {});
    expect(t.engine.syncAll).toHaveBeenCalledTimes(1);
    expect(t.engine.resolveConflictWithChoices).not.toHaveBeenCalled();
    await t.finish();
    await first;
  });

  it('lets a run go on only while the composer is closed and no save is queued', async () => {
    const t = setup();
    void t.sync.runSync();
    const mayContinue = t.runs[0].hooks!.mayContinue!;
    expect(mayContinue()).toBe(true);
    t.ws.pendingCountValue = 1;
    expect(mayContinue()).toBe(false);
    t.ws.pendingCountValue = 0;
    t.ws.creatingTask = {} as Task;
    expect(mayContinue()).toBe(false);
  });
});

describe('reloading the board after a run', () => {
  it('does not schedule another run', async () => {
    const t = setup();
    void t.sync.runSync();
    await t.finish();
    expect(t.ws.tasks).toEqual([{ id: 'loaded-0' }]);
    await vi.advanceTimersByTimeAsync(5000);
    expect(t.engine.syncAll).toHaveBeenCalledTimes(1);
  });

  it('waits for queued writes and the composer, and never drops them', async () => {
    const t = setup();
    const board = [{ id: 'edited in memory' } as Task];
    t.ws.tasks = board;
    void t.sync.runSync();
    t.ws.pendingCountValue = 1;
    await t.finish();
    expect(t.ws.tasks).toEqual(board);
    t.ws.creatingTask = {} as Task;
    t.ws.pendingCountValue = 0;
    await vi.advanceTimersByTimeAsync(0);
    expect(t.ws.tasks).toEqual(board);
    t.ws.creatingTask = null;
    await vi.advanceTimersByTimeAsync(0);
    expect(t.ws.tasks).toEqual([{ id: 'loaded-0' }]);
  });
});

describe('showing the tasks a run writes', () => {
  const row = (id: string, sort_order: number, title = id) =>
    ({ id, title, sort_order, created_at: '2026-12-01T00:00:00.000Z' }) as Task;

  it('puts each written task in its place at once, without scheduling another run', async () => {
    const t = setup();
    t.ws.tasks = ['a', 'b', 'c'].map((id, i) => ({ ...row(id, i), subtasks: [] }));
    const shownB = t.ws.tasks[1];
    void t.sync.runSync();
    const written = t.runs[0].hooks!.onTaskWritten!;

    t.file.set('b', row('b', 5, 'b from the server'));
    await written('b');
    t.file.set('d', row('d', -1));
    await written('d');
    await written('c');
    expect(t.ws.tasks.map((task) => [task.id, task.title])).toEqual([
      ['d', 'd'],
      ['a', 'a'],
      ['b', 'b from the server'],
    ]);
    // Changed in place: a view holding the row sees the new values.
    expect(shownB.title).toBe('b from the server');
    await vi.advanceTimersByTimeAsync(5000);
    expect(t.engine.syncAll).toHaveBeenCalledTimes(1);
  });

  it('with a write queued or the composer open, leaves the board to the whole reload', async () => {
    for (const busy of ['write queued', 'composer open']) {
      const t = setup();
      const board = [{ ...row('a', 0), subtasks: [] }];
      t.ws.tasks = board;
      void t.sync.runSync();
      if (busy === 'write queued') t.ws.pendingCountValue = 1;
      else t.ws.creatingTask = {} as Task;
      t.file.set('a', row('a', 0, 'from the server'));
      await t.runs[0].hooks!.onTaskWritten!('a');
      expect(t.ws.tasks[0].title).toBe('a');
      t.ws.pendingCountValue = 0;
      t.ws.creatingTask = null;
      await t.finish();
      expect(t.ws.tasks).toEqual([{ id: expect.stringMatching(/^loaded-/) }]);
      t.sync.stop();
    }
  });
});

describe('automatic starts', () => {
  it('starts one run 1200 ms after the last edit once nothing is queued', async () => {
    const t = setup();
    for (let key = 0; key < 5; key += 1) {
      t.ws.tasks = [{ id: 't', title: `typing ${key}` } as unknown as Task];
      await nextTick();
      await vi.advanceTimersByTimeAsync(1000);
    }
    expect(t.engine.syncAll).not.toHaveBeenCalled();
    t.ws.pendingCountValue = 1;
    await nextTick();
    await vi.advanceTimersByTimeAsync(5000);
    expect(t.engine.syncAll).not.toHaveBeenCalled();
    t.ws.pendingCountValue = 0;
    await nextTick();
    await vi.advanceTimersByTimeAsync(1199);
    expect(t.engine.syncAll).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(t.engine.syncAll).toHaveBeenCalledTimes(1);
  });

  it('starts no debounced run while the composer is open', async () => {
    const t = setup();
    t.ws.creatingTask = {} as Task;
    await nextTick();
    t.ws.tasks = [{ id: 'x' } as Task];
    await nextTick();
    await vi.advanceTimersByTimeAsync(3000);
    expect(t.engine.syncAll).not.toHaveBeenCalled();
  });

  it('runs every 60 s once the sign-in restore ended, but not while writes are queued', async () => {
    const t = setup({ tokenChecked: false });
    await vi.advanceTimersByTimeAsync(120_000);
    expect(t.engine.syncAll).not.toHaveBeenCalled();
    t.ws.tokenChecked = true;
    await nextTick();
    t.ws.pendingCountValue = 1;
    await nextTick();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(t.engine.syncAll).not.toHaveBeenCalled();
    t.ws.pendingCountValue = 0;
    await nextTick();
    // The debounce of the settled save is one start; the tick finds a run going.
    await vi.advanceTimersByTimeAsync(60_000);
    expect(t.engine.syncAll).toHaveBeenCalledTimes(1);
    await t.finish();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(t.engine.syncAll).toHaveBeenCalledTimes(2);
    t.sync.stop();
  });
});

describe('resolving a conflict', () => {
  const conflict = {
    taskId: 'c1',
    base: null,
    local: null,
    remote: null,
    suggested: null,
    paths: ['task'],
    remoteRevision: 1,
  };

  it('saves the choice, reloads, and starts a run', async () => {
    const t = setup({ syncConflicts: [conflict] });
    await t.sync.onResolveConflict('c1', { task: 'local' });
    expect(t.engine.resolveConflictWithChoices).toHaveBeenCalledWith('acc', conflict, { task: 'local' });
    expect(t.ws.syncStatus).toBe('正在同步任务…');
    expect(t.engine.syncAll).toHaveBeenCalledTimes(1);
    expect(t.ws.tasks).toEqual([{ id: 'loaded-0' }]);
  });

  // The list shows the board's copy, an edit not yet saved among it; the
  // resolution reads the file and writes the whole task. Resolving before the
  // save lands would build on the file without the edit, and the save, a
  // whole task from before the resolution, would then write the old values
  // back over the choice.
  it('waits for the queued saves to be written before it reads the task', async () => {
    const t = setup({ syncConflicts: [conflict] });
    t.ws.pendingCountValue = 2;
    const resolving = t.sync.onResolveConflict('c1', { task: 'remote' });
    await vi.advanceTimersByTimeAsync(0);
    expect(t.engine.resolveConflictWithChoices).not.toHaveBeenCalled();
    expect(t.ws.syncing).toBe(true);
    t.ws.pendingCountValue = 1;
    await vi.advanceTimersByTimeAsync(0);
    expect(t.engine.resolveConflictWithChoices).not.toHaveBeenCalled();
    t.ws.pendingCountValue = 0;
    await resolving;
    expect(t.engine.resolveConflictWithChoices).toHaveBeenCalledWith('acc', conflict, { task: 'remote' });
  });

  it.each([
    ['stopped before the click', true],
    ['stopping while it waits', false],
  ])('resolves nothing while a failed save holds the queue, %s', async (_name, stoppedFirst) => {
    const t = setup({ syncConflicts: [conflict] });
    // The run started after the resolution writes its own status at once.
    const statuses: string[] = [];
    watch(
      () => t.ws.syncStatus,
      (status) => statuses.push(status),
      { flush: 'sync' },
    );
    t.ws.pendingCountValue = 1;
    if (stoppedFirst) t.ws.saveError = '保存失败：磁盘已满。请检查磁盘后重试，未保存的修改仍在窗口中。';
    const resolving = t.sync.onResolveConflict('c1', { task: 'remote' });
    if (!stoppedFirst) {
      await vi.advanceTimersByTimeAsync(0);
      t.ws.saveError = '保存失败：磁盘已满。请检查磁盘后重试，未保存的修改仍在窗口中。';
    }
    await resolving;
    expect(t.engine.resolveConflictWithChoices).not.toHaveBeenCalled();
    expect(statuses[0]).toBe('处理冲突失败：Error: 仍有修改未保存成功，请先重试保存');
    expect(t.sync.resolutionFailure.value?.message).toBe(statuses[0]);
    expect(t.engine.syncAll).toHaveBeenCalledTimes(1);
  });

  // The run after a resolution writes its own status in the same tick, so a
  // refusal would never be seen there: it stays beside its conflict.
  it('keeps a refused resolution beside its conflict through the run that follows', async () => {
    const t = setup({ syncConflicts: [conflict] });
    vi.mocked(t.engine.listConflicts).mockResolvedValue([conflict]);
    vi.mocked(t.engine.resolveConflictWithChoices).mockRejectedValueOnce('待同步操作已变化，请重试。');
    await t.sync.onResolveConflict('c1', { task: 'local' });
    const failure = { taskId: 'c1', message: '处理冲突失败：待同步操作已变化，请重试。' };
    expect(t.ws.syncStatus).toBe('正在同步任务…');
    expect(t.sync.resolutionFailure.value).toEqual(failure);
    await t.finish(result({ conflicts: ['c1'] }));
    expect(t.ws.syncStatus).toBe('有 1 个任务需要处理冲突。');
    expect(t.sync.resolutionFailure.value).toEqual(failure);
    // A choice on another conflict leaves it.
    t.sync.onConflictChoice('c2');
    expect(t.sync.resolutionFailure.value).toEqual(failure);
  });

  it.each([
    ['a choice changed on that conflict', async (t: ReturnType<typeof setup>) => t.sync.onConflictChoice('c1')],
    ['a resolution that succeeds', (t: ReturnType<typeof setup>) => t.sync.onResolveConflict('c1', { task: 'local' })],
    [
      'the conflict gone from the list',
      async (t: ReturnType<typeof setup>) => {
        vi.mocked(t.engine.listConflicts).mockResolvedValue([]);
        const run = t.sync.runSync();
        await t.finish();
        await run;
      },
    ],
  ])('clears the refusal on %s', async (_name, next) => {
    const t = setup({ syncConflicts: [conflict] });
    vi.mocked(t.engine.listConflicts).mockResolvedValue([conflict]);
    vi.mocked(t.engine.resolveConflictWithChoices).mockRejectedValueOnce('待同步操作已变化，请重试。');
    await t.sync.onResolveConflict('c1', { task: 'local' });
    await t.finish(result({ conflicts: ['c1'] }));
    expect(t.sync.resolutionFailure.value).not.toBeNull();
    await next(t);
    expect(t.sync.resolutionFailure.value).toBeNull();
  });

  it('shows a failed resolution and still starts a run', async () => {
    const t = setup({ syncConflicts: [conflict] });
    vi.mocked(t.engine.resolveConflictWithChoices).mockRejectedValueOnce('同步冲突已不存在');
    vi.mocked(t.engine.syncAll).mockRejectedValueOnce('offline');
    await t.sync.onResolveConflict('c1', { task: 'local' });
    await vi.advanceTimersByTimeAsync(0);
    expect(t.engine.syncAll).toHaveBeenCalledTimes(1);
    expect(t.ws.syncPhase).toBe('failed');
  });
});

describe('the sync button', () => {
  type Arrange = (ws: ReturnType<typeof setup>['ws'], signIn: { token: string }) => void;
  const labels: [string, Arrange][] = [
    ['正在准备账号', (ws) => (ws.tokenChecked = false)],
    ['正在准备账号', (ws) => (ws.spaceBusyValue = true)],
    ['同步中', (ws) => (ws.syncing = true)],
    ['同步：请先登录', (_ws, signIn) => (signIn.token = '')],
    ['同步：切换账号空间', (ws) => (ws.accountSpaceActive = false)],
    [
      '处理同步冲突',
      (ws) =>
        (ws.syncConflicts = [
          { taskId: 'x', base: null, local: null, remote: null, suggested: null, paths: ['task'], remoteRevision: 1 },
        ]),
    ],
    ['同步：本机修改待保存', (ws) => (ws.pendingCountValue = 2)],
    ['同步失败，点击重试', (ws) => (ws.syncPhase = 'failed')],
    ['仍有待同步修改，点击继续', (ws) => (ws.syncPhase = 'pending')],
    ['已同步，点击刷新', (ws) => (ws.syncPhase = 'success')],
    ['立即同步', () => undefined],
  ];
  it.each(labels)('reads "%s"', (label, arrange) => {
    const t = setup();
    arrange(t.ws, t.signIn);
    expect(t.sync.syncButtonLabel.value).toBe(label);
  });

  it('opens the account dialog when signed out, outside the account space or with conflicts', async () => {
    const t = setup({ token: '' });
    const button = document.createElement('button');
    await t.sync.onSyncButtonClick(button);
    expect(t.openDialog).toHaveBeenCalledWith(button);
    expect(t.engine.syncAll).not.toHaveBeenCalled();
  });

  it('spins for at least 1050 ms and does nothing while a save is queued or a run goes on', async () => {
    const t = setup();
    const spinning = computed(() => t.sync.syncBusy.value);
    const click = t.sync.onSyncButtonClick();
    await vi.advanceTimersByTimeAsync(0);
    await t.finish();
    expect(spinning.value).toBe(true);
    await vi.advanceTimersByTimeAsync(1049);
    expect(t.ws.manualSyncing).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    await click;
    expect([t.ws.manualSyncing, t.sync.syncButtonLabel.value]).toEqual([false, '已同步，点击刷新']);

    t.ws.pendingCountValue = 1;
    await t.sync.onSyncButtonClick();
    t.ws.pendingCountValue = 0;
    t.ws.syncing = true;
    await t.sync.onSyncButtonClick();
    expect(t.engine.syncAll).toHaveBeenCalledTimes(1);
  });
});
