import { mount } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defineComponent, h, nextTick } from 'vue';
import { MemoryStorage } from '../test/memoryStorage';

// Each test loads the page's modules anew, as a fresh page reads its
// preference once.
async function freshPage() {
  vi.resetModules();
  return import('./encouragement');
}

const KEY = 'tavlo.encouragement.v1';
const stored = () => JSON.parse(localStorage.getItem(KEY) ?? 'null');

let storage: MemoryStorage;
beforeEach(() => {
  storage = new MemoryStorage();
  vi.stubGlobal('localStorage', storage);
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('loading the stored preference', () => {
  const valid = { enabled: true, source: 'custom', intervalSeconds: 30, customMessages: [' 早点睡 ', '多喝水'] };

  it.each([
    ['nothing stored', null],
    ['not JSON', '{'],
    ['an interval of 20', JSON.stringify({ ...valid, intervalSeconds: 20 })],
    ['an interval as text', JSON.stringify({ ...valid, intervalSeconds: '15' })],
    ['custom with no line', JSON.stringify({ ...valid, customMessages: [] })],
    ['101 lines', JSON.stringify({ ...valid, customMessages: Array.from({ length: 101 }, (_, i) => `第${i}句`) })],
    ['a line of blanks only', JSON.stringify({ ...valid, customMessages: ['好', '   '] })],
    ['a line holding a line feed', JSON.stringify({ ...valid, customMessages: ['好\n坏'] })],
    ['a line holding a carriage return', JSON.stringify({ ...valid, customMessages: ['好\r'] })],
    ['enabled as text', JSON.stringify({ ...valid, enabled: 'true' })],
    ['an unknown source', JSON.stringify({ ...valid, source: 'mine' })],
    ['a list that is not a list', JSON.stringify({ ...valid, customMessages: '好' })],
    ['a line that is not a text', JSON.stringify({ ...valid, customMessages: [1] })],
  ])('%s gives the defaults', async (_, text) => {
    if (text !== null) localStorage.setItem(KEY, text);
    const { useEncouragement } = await freshPage();
    expect(useEncouragement().preference.value).toEqual({
      enabled: true,
      source: 'built-in',
      intervalSeconds: 15,
      customMessages: [],
    });
    // The stored text stays until the next save.
    expect(localStorage.getItem(KEY)).toBe(text);
  });

  it('takes a valid preference as stored, blanks around lines and unknown members included', async () => {
    localStorage.setItem(KEY, JSON.stringify({ ...valid, theme: 'x' }));
    const { useEncouragement } = await freshPage();
    expect(useEncouragement().preference.value).toEqual({ ...valid, theme: 'x' });
  });

  it('an unreadable storage gives the defaults without a message', async () => {
    storage.readError = new Error('denied');
    const { useEncouragement } = await freshPage();
    expect(useEncouragement().preference.value.source).toBe('built-in');
  });
});

describe('savePreference', () => {
  it('merges over the current preference, stores the whole object and shares it', async () => {
    localStorage.setItem(
      KEY,
      JSON.stringify({ enabled: true, source: 'built-in', intervalSeconds: 15, customMessages: [], extra: 1 }),
    );
    const { useEncouragement } = await freshPage();
    const frame = useEncouragement();
    const settings = useEncouragement();
    settings.savePreference({ intervalSeconds: 60 });
    expect(stored()).toEqual({ enabled: true, source: 'built-in', intervalSeconds: 60, customMessages: [], extra: 1 });
    expect(frame.preference.value.intervalSeconds).toBe(60);
  });

  it.each([
    ['an invalid result', { intervalSeconds: 20 }, '鼓励语配置无效。'],
    ['custom without lines', { source: 'custom' as const }, '鼓励语配置无效。'],
  ])('refuses %s with "鼓励语配置无效。" and changes nothing', async (_, patch, message) => {
    const { useEncouragement } = await freshPage();
    const { preference, savePreference } = useEncouragement();
    const before = preference.value;
    expect(() => savePreference(patch)).toThrow(message);
    expect(preference.value).toBe(before);
    expect(localStorage.getItem(KEY)).toBeNull();
  });

  it('a refused write propagates and changes nothing', async () => {
    const { useEncouragement } = await freshPage();
    const { preference, savePreference } = useEncouragement();
    storage.writeError = new Error('full');
    expect(() => savePreference({ enabled: false })).toThrow('full');
    expect(preference.value.enabled).toBe(true);
  });

  it('the preference cannot be changed in place', async () => {
    const { useEncouragement } = await freshPage();
    const { preference } = useEncouragement();
    expect(() => {
      (preference.value as { enabled: boolean }).enabled = false;
    }).toThrow();
  });
});

describe('rotation', () => {
  async function rotating() {
    vi.useFakeTimers();
    const module = await freshPage();
    const store = module.useEncouragement();
    const Line = defineComponent({
      setup() {
        const { line } = module.useEncouragementLine(store.preference);
        return () => h('p', line.value ?? '');
      },
    });
    const wrapper = mount(Line);
    const shown = () => wrapper.text();
    return { store, wrapper, shown, builtIn: module.builtInEncouragements };
  }

  it('shows the built-in lines in order every 15 s and wraps to the first', async () => {
    const { shown, builtIn } = await rotating();
    expect(shown()).toBe('慢慢来，每一步都算数。');
    await vi.advanceTimersByTimeAsync(14_999);
    expect(shown()).toBe(builtIn[0]);
    await vi.advanceTimersByTimeAsync(1);
    expect(shown()).toBe('专注眼前，积少成多。');
    await vi.advanceTimersByTimeAsync(15_000 * 4);
    expect(shown()).toBe(builtIn[0]);
  });

  it('a change of the interval keeps the line and restarts the period from it', async () => {
    const { store, shown, builtIn } = await rotating();
    await vi.advanceTimersByTimeAsync(15_000 + 10_000);
    expect(shown()).toBe(builtIn[1]);
    store.savePreference({ intervalSeconds: 5 });
    await nextTick();
    expect(shown()).toBe(builtIn[1]);
    await vi.advanceTimersByTimeAsync(4_999);
    expect(shown()).toBe(builtIn[1]);
    await vi.advanceTimersByTimeAsync(1);
    expect(shown()).toBe(builtIn[2]);
  });

  it('switching off and on starts again at the first line', async () => {
    const { store, shown, builtIn } = await rotating();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(shown()).toBe(builtIn[2]);
    store.savePreference({ enabled: false });
    await nextTick();
    expect(shown()).toBe('');
    await vi.advanceTimersByTimeAsync(60_000);
    store.savePreference({ enabled: true });
    await nextTick();
    expect(shown()).toBe(builtIn[0]);
  });

  it('one custom line is shown without rotating; new lines start at the first', async () => {
    const { store, shown } = await rotating();
    store.savePreference({ source: 'custom', customMessages: ['只此一句'] });
    await nextTick();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(shown()).toBe('只此一句');
    store.savePreference({ customMessages: ['甲', '乙', '丙'], intervalSeconds: 5 });
    await nextTick();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(shown()).toBe('乙');
    // The same lines saved as a new list start over.
    store.savePreference({ customMessages: ['甲', '乙', '丙'] });
    await nextTick();
    expect(shown()).toBe('甲');
  });

  it('stops with the component', async () => {
    const { wrapper } = await rotating();
    wrapper.unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});
