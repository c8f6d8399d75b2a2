import { enableAutoUnmount, flushPromises } from '@vue/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import { FakeDatabase, makeTask } from '../test/fakeDatabase';
import { MemoryStorage } from '../test/memoryStorage';
import { mountWorkspace } from '../test/mountWorkspace';
import { releaseHistory } from './releaseNotes';
import { RELEASE_SEEN_KEY, WELCOME_SEEN_KEY, WINDOW_VERSION_KEY } from './versionNews';
import { WINDOW_SETTINGS_KEY } from './windowShellState';

enableAutoUnmount(afterEach);
afterEach(() => {
  document.body.innerHTML = '';
});

const ALL = releaseHistory.map((entry) => entry.version);
const SETTINGS = '{"geometry":null}';

async function start(stored: Record<string, string>, tasks = 0, prepare?: (storage: MemoryStorage) => void) {
  const storage = new MemoryStorage(stored);
  prepare?.(storage);
  const db = new FakeDatabase();
  db.stored = Array.from({ length: tasks }, (_, i) => makeTask({ id: `t${i}` }));
  const { state } = await mountWorkspace({ database: db, storage });
  const peek = (key: string) => {
    const saved = { read: storage.readError, write: storage.writeError };
    storage.readError = storage.writeError = undefined;
    const value = storage.getItem(key);
    storage.readError = saved.read;
    storage.writeError = saved.write;
    return value;
  };
  return { state, storage, peek };
}

type Shown = 'welcome' | string[] | 'nothing';

describe('at start-up', () => {
  it.each<[string, Record<string, string>, number, Shown, string | null, string | null]>([
    // what is stored, tasks loaded → what is shown, welcome key and release-seen key afterwards
    ['a first start on an empty board', {}, 0, 'welcome', 'pending', '0.0.0'],
    [
      'a guide left open, with tasks by now',
      { [WELCOME_SEEN_KEY]: 'pending', [RELEASE_SEEN_KEY]: '0.7.0' },
      3,
      'welcome',
      'pending',
      '0.7.0',
    ],
    [
      'a guide left open, also over news',
      { [WELCOME_SEEN_KEY]: 'pending', [RELEASE_SEEN_KEY]: '0.6.3' },
      0,
      'welcome',
      'pending',
      '0.6.3',
    ],
    [
      'the guide closed at this version',
      { [WELCOME_SEEN_KEY]: '1', [RELEASE_SEEN_KEY]: '0.7.0' },
      0,
      'nothing',
      '1',
      '0.7.0',
    ],
    ['an earlier install with window settings only', { [WINDOW_SETTINGS_KEY]: SETTINGS }, 0, ALL, null, '0.0.0'],
    [
      'news since 0.6.3',
      { [WELCOME_SEEN_KEY]: '1', [RELEASE_SEEN_KEY]: '0.6.3' },
      2,
      ['0.7.0', '0.6.5', '0.6.4'],
      '1',
      '0.6.3',
    ],
    [
      'news since the old window-version key',
      { [WINDOW_SETTINGS_KEY]: SETTINGS, [WINDOW_VERSION_KEY]: '0.5.14' },
      1,
      ALL.slice(0, 8),
      null,
      '0.5.14',
    ],
    [
      'release-seen wins over window-version',
      { [WELCOME_SEEN_KEY]: '1', [RELEASE_SEEN_KEY]: '0.6.5', [WINDOW_VERSION_KEY]: '0.1.0' },
      1,
      ['0.7.0'],
      '1',
      '0.6.5',
    ],
    [
      'a newer version acknowledged',
      { [WELCOME_SEEN_KEY]: '1', [RELEASE_SEEN_KEY]: '0.8.0' },
      1,
      'nothing',
      '1',
      '0.8.0',
    ],
    [
      'a release-seen of another form (0.7)',
      { [WELCOME_SEEN_KEY]: '1', [RELEASE_SEEN_KEY]: '0.7' },
      1,
      'nothing',
      '1',
      '0.7',
    ],
    [
      'a release-seen of another form (abc)',
      { [WELCOME_SEEN_KEY]: '1', [RELEASE_SEEN_KEY]: 'abc' },
      1,
      'nothing',
      '1',
      'abc',
    ],
    ['no keys, but tasks in the database', {}, 4, ALL, null, '0.0.0'],
    [
      'an unknown welcome value on an empty board',
      { [WELCOME_SEEN_KEY]: 'yes', [RELEASE_SEEN_KEY]: '0.7.0' },
      0,
      'welcome',
      'pending',
      '0.7.0',
    ],
    [
      'a "pending" welcome does not count as seen through the window settings',
      { [WELCOME_SEEN_KEY]: 'pending', [WINDOW_SETTINGS_KEY]: SETTINGS },
      2,
      'welcome',
      'pending',
      '0.0.0',
    ],
  ])('%s', async (_, stored, tasks, shown, welcomeKey, releaseKey) => {
    const { state, peek } = await start(stored, tasks);
    expect(state.showWelcome).toBe(shown === 'welcome');
    expect(state.showUpdateNotes).toBe(Array.isArray(shown));
    expect(state.newReleases.map((entry) => entry.version)).toEqual(Array.isArray(shown) ? shown : []);
    expect(peek(WELCOME_SEEN_KEY)).toBe(welcomeKey);
    expect(peek(RELEASE_SEEN_KEY)).toBe(releaseKey);
  });

  it('reads the keys when the workspace is created, not after the window frame wrote its settings', async () => {
    const storage = new MemoryStorage();
    const db = new FakeDatabase();
    const opening = db.openLocalDatabase.bind(db);
    db.openLocalDatabase = async () => {
      storage.setItem(WINDOW_SETTINGS_KEY, SETTINGS);
      return opening();
    };
    const { state } = await mountWorkspace({ database: db, storage });
    expect(state.showWelcome).toBe(true);
  });

  it('shows nothing when the start failed', async () => {
    const db = new FakeDatabase();
    db.failLoad = 'unable to open database file';
    const storage = new MemoryStorage();
    const { state } = await mountWorkspace({ database: db, storage });
    expect(state.showWelcome).toBe(false);
    expect(state.showUpdateNotes).toBe(false);
    expect(storage.getItem(WELCOME_SEEN_KEY)).toBeNull();
  });

  it.each([
    ['reads fail', (s: MemoryStorage) => (s.readError = new Error('denied'))],
    ['reads and writes fail', (s: MemoryStorage) => (s.readError = s.writeError = new Error('denied'))],
  ])('when %s: the guide on an empty board, the whole history over tasks, at every start', async (_, breakIt) => {
    for (const start_ of [0, 1]) {
      const stored = { [WELCOME_SEEN_KEY]: '1', [RELEASE_SEEN_KEY]: '0.7.0' };
      const empty = await start(stored, 0, breakIt);
      expect(empty.state.showWelcome, `start ${start_}`).toBe(true);
      empty.state.dismissWelcome();
      expect(empty.state.showWelcome).toBe(false);
      const full = await start(stored, 2, breakIt);
      expect(full.state.showWelcome).toBe(false);
      expect(full.state.newReleases).toHaveLength(64);
      full.state.dismissUpdateNotes();
      expect(full.state.showUpdateNotes).toBe(false);
    }
  });

  it('keeps what was read before the storage failed', async () => {
    // The welcome key reads, the missing release-seen cannot be stored: the
    // fallback version still counts for this start.
    const { state, peek } = await start({ [WELCOME_SEEN_KEY]: '1', [WINDOW_VERSION_KEY]: '0.6.4' }, 1, (s) => {
      s.writeError = new Error('quota');
    });
    expect(state.newReleases.map((entry) => entry.version)).toEqual(['0.7.0', '0.6.5']);
    expect(peek(RELEASE_SEEN_KEY)).toBeNull();
  });
});

describe('closing', () => {
  it('the guide records it was seen with this version and focuses the add button', async () => {
    const { state, peek } = await start({});
    const add = document.body.appendChild(document.createElement('button'));
    state.addTaskButton = add;
    state.dismissWelcome();
    await flushPromises();
    expect(state.showWelcome).toBe(false);
    expect(peek(WELCOME_SEEN_KEY)).toBe('1');
    expect(peek(RELEASE_SEEN_KEY)).toBe('0.7.0');
    expect(document.activeElement).toBe(add);
  });

  it('the news records this version only and focuses the add button', async () => {
    const { state, peek } = await start({ [WINDOW_SETTINGS_KEY]: SETTINGS }, 1);
    const add = document.body.appendChild(document.createElement('button'));
    state.addTaskButton = add;
    state.dismissUpdateNotes();
    await flushPromises();
    expect(state.showUpdateNotes).toBe(false);
    expect(peek(RELEASE_SEEN_KEY)).toBe('0.7.0');
    expect(peek(WELCOME_SEEN_KEY)).toBeNull();
    expect(document.activeElement).toBe(add);
  });

  it('the guide closes also when its first write fails, skipping the second', async () => {
    const { state, storage, peek } = await start({});
    storage.writeError = new Error('quota');
    expect(() => state.dismissWelcome()).not.toThrow();
    expect(state.showWelcome).toBe(false);
    expect(peek(WELCOME_SEEN_KEY)).toBe('pending');
    expect(peek(RELEASE_SEEN_KEY)).toBe('0.0.0');
  });
});
