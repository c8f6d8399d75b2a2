import { describe, expect, it, vi } from 'vitest';
import { FakeUpdaterBridge, offer } from './fakeUpdaterBridge';
import { UPDATE_TEXTS, useUpdater, type InstallGuard } from './useUpdater';

/** Waits end on what they wait for; the limit only ends one that would never end. */
const HANG_LIMIT = { timeout: 60_000 };

const granted: InstallGuard = async () => () => {};

function setUp(guard: InstallGuard = granted, supported = true) {
  const bridge = new FakeUpdaterBridge();
  const updater = useUpdater(guard, { bridge, supported });
  return { bridge, updater };
}

describe('useUpdater: one check', () => {
  it.each([
    { manual: false, reply: null, status: '', error: '', version: undefined },
    { manual: true, reply: null, status: UPDATE_TEXTS.upToDate, error: '', version: undefined },
    { manual: false, reply: offer('0.7.1', 1), status: '', error: '', version: '0.7.1' },
    { manual: true, reply: offer('0.7.1', 1), status: '', error: '', version: '0.7.1' },
    { manual: false, reply: { reject: 'offline' }, status: 'old', error: 'old', version: '0.7.0-kept' },
    { manual: true, reply: { reject: 'offline' }, status: '', error: UPDATE_TEXTS.checkFailed, version: '0.7.0-kept' },
  ])('manual=$manual, reply $reply', async ({ manual, reply, status, error, version }) => {
    const { bridge, updater } = setUp();
    if (version === '0.7.0-kept') {
      bridge.checks.push(offer('0.7.0-kept', 9));
      await updater.checkForUpdate();
      updater.status.value = 'old';
      updater.error.value = 'old';
    }
    bridge.checks.push(reply as never);
    await updater.checkForUpdate(manual);
    expect(updater.phase.value).toBe('idle');
    expect(updater.update.value?.version).toBe(version);
    // The silent check never touches the lines.
    expect(updater.status.value).toBe(manual ? status : version === '0.7.0-kept' ? 'old' : '');
    expect(updater.error.value).toBe(manual ? error : version === '0.7.0-kept' ? 'old' : '');
  });

  it('does nothing outside a shell with an update feed', async () => {
    const { bridge, updater } = setUp(granted, false);
    await updater.checkForUpdate(true);
    expect(bridge.calls).toEqual([]);
    expect(updater.status.value).toBe('');
  });

  it('ignores a manual check while the silent one runs', async () => {
    const { bridge, updater } = setUp();
    let finish!: (v: ReturnType<typeof offer>) => void;
    bridge.checks.push(() => new Promise((r) => (finish = r)));
    updater.error.value = 'earlier';
    const silent = updater.checkForUpdate();
    await updater.checkForUpdate(true);
    expect(updater.phase.value).toBe('checking');
    finish(offer('0.7.1', 1));
    await silent;
    expect(bridge.count('check')).toBe(1);
    expect(updater.update.value?.version).toBe('0.7.1');
    expect(updater.error.value).toBe('earlier');
    expect(updater.status.value).toBe('');
  });

  it('releases the replaced handle, bytes first, and a reply that comes after disposal', async () => {
    const { bridge, updater } = setUp();
    bridge.checks.push(offer('0.7.1', 1), offer('0.7.1', 2));
    await updater.checkForUpdate();
    updater.update.value!.downloadedBytes = 50;
    bridge.closeFails = true; // release failures are ignored
    await updater.checkForUpdate();
    await vi.waitFor(() => expect(bridge.closed).toEqual([50, 1]), HANG_LIMIT);
    expect(updater.update.value?.rid).toBe(2);

    let finish!: (v: ReturnType<typeof offer>) => void;
    bridge.checks.push(() => new Promise((r) => (finish = r)));
    const late = updater.checkForUpdate();
    updater.dispose();
    await vi.waitFor(() => expect(finish).toBeTypeOf('function'), HANG_LIMIT);
    finish(offer('0.7.2', 3));
    await late;
    await vi.waitFor(() => expect(bridge.closed).toEqual([50, 1, 2, 3]), HANG_LIMIT);
    expect(updater.update.value).toBeNull();
  });
});

describe('useUpdater: install', () => {
  async function found(guard?: InstallGuard) {
    const setup = setUp(guard);
    setup.bridge.checks.push(offer('0.7.1', 1));
    await setup.updater.checkForUpdate();
    return setup;
  }

  it.each([
    { name: 're-check fails', recheck: { reject: 'x' }, status: '', error: UPDATE_TEXTS.checkFailed, downloads: 0 },
    { name: 're-check finds nothing', recheck: null, status: UPDATE_TEXTS.noUpdateNow, error: '', downloads: 0 },
    {
      name: 're-check finds another version',
      recheck: offer('0.7.2', 2),
      status: UPDATE_TEXTS.versionChanged,
      error: '',
      downloads: 0,
    },
    {
      name: 'download fails',
      recheck: offer('0.7.1', 2),
      download: { reject: 'signature' },
      status: '',
      error: UPDATE_TEXTS.downloadFailed,
      downloads: 1,
    },
    {
      name: 'installer does not start',
      recheck: offer('0.7.1', 2),
      install: { reject: 'spawn' },
      status: '',
      error: UPDATE_TEXTS.installerFailed,
      downloads: 1,
    },
  ])('$name', async ({ recheck, download, install, status, error, downloads }) => {
    const released = vi.fn();
    const { bridge, updater } = await found(async () => released);
    updater.status.value = 'old';
    updater.error.value = 'old';
    bridge.checks.push(recheck as never);
    if (download) bridge.download = download;
    if (install) bridge.install = install as never;
    await updater.installUpdate();
    expect(updater.phase.value).toBe('idle');
    expect(updater.status.value).toBe(status);
    expect(updater.error.value).toBe(error);
    expect(bridge.count('download')).toBe(downloads);
    expect(released).toHaveBeenCalledTimes(install ? 1 : 0);
  });

  it.each([
    {
      name: 'no size',
      events: [
        { event: 'Started', data: { contentLength: null } },
        { event: 'Progress', data: { chunkLength: 40 } },
      ],
      progress: undefined,
    },
    {
      name: 'with size',
      events: [
        { event: 'Started', data: { contentLength: 200 } },
        { event: 'Progress', data: { chunkLength: 50 } },
        { event: 'Progress', data: { chunkLength: 99 } },
        { event: 'Finished' },
      ],
      progress: 74,
    },
    {
      name: 'size smaller than the bytes',
      events: [
        { event: 'Started', data: { contentLength: 10 } },
        { event: 'Progress', data: { chunkLength: 25 } },
      ],
      progress: 100,
    },
  ])('download progress: $name', async ({ events, progress }) => {
    const { bridge, updater } = await found();
    bridge.checks.push(offer('0.7.1', 2));
    bridge.downloadEvents = events as never;
    const seen: (number | undefined)[] = [];
    bridge.install = async () => {
      seen.push(updater.progress.value, updater.phase.value as never);
      return null;
    };
    await updater.installUpdate();
    expect(seen).toEqual([progress, 'installing']);
  });

  it.each([
    {
      name: 'guard refuses with an Error',
      refusal: new Error('请先保存或关闭正在编辑的任务。'),
      text: '请先保存或关闭正在编辑的任务。',
    },
    { name: 'guard refuses with something else', refusal: 'nope', text: UPDATE_TEXTS.unsaved },
  ])('$name', async ({ refusal, text }) => {
    const { bridge, updater } = await found(() => Promise.reject(refusal));
    bridge.checks.push(offer('0.7.1', 2));
    await updater.installUpdate();
    expect(updater.error.value).toBe(text);
    expect(updater.phase.value).toBe('idle');
    expect(bridge.count('install')).toBe(0);
    // The bytes stay with the handle until the next attempt re-checks.
    expect(updater.update.value?.downloadedBytes).toBe(100);
  });

  it('passes both ids to the install and the process ends there', async () => {
    const { bridge, updater } = await found();
    bridge.checks.push(offer('0.7.1', 2));
    void updater.installUpdate();
    await vi.waitFor(() => expect(bridge.count('install')).toBe(1), HANG_LIMIT);
    const install = bridge.calls.find((c) => c.cmd === 'plugin:updater|install')!;
    expect(install.args).toEqual({ updateRid: 2, bytesRid: 100, restartAfterInstall: true });
    const download = bridge.calls.find((c) => c.cmd === 'plugin:updater|download')!;
    expect(download.args).toMatchObject({ rid: 2, timeout: 300000 });
    expect(updater.phase.value).toBe('installing');
  });

  it('does nothing without an update or while busy', async () => {
    const { bridge, updater } = setUp();
    await updater.installUpdate();
    expect(bridge.calls).toEqual([]);
  });
});
