import { mount, type VueWrapper } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MemoryStorage } from '../test/memoryStorage';

const KEY = 'tavlo.encouragement.v1';

let storage: MemoryStorage;
let wrapper: VueWrapper | undefined;

beforeEach(() => {
  storage = new MemoryStorage();
  vi.stubGlobal('localStorage', storage);
});
afterEach(() => {
  wrapper?.unmount();
  wrapper = undefined;
  vi.unstubAllGlobals();
});

/** The section in a fresh page, with the store it shares with the frame. */
async function section(stored?: object) {
  if (stored) storage.setItem(KEY, JSON.stringify(stored));
  vi.resetModules();
  const { default: EncouragementSettings } = await import('./EncouragementSettings.vue');
  const { useEncouragement } = await import('./encouragement');
  wrapper = mount(EncouragementSettings);
  const w = wrapper;
  const { preference } = useEncouragement();
  const selects = () => w.findAll('select');
  return {
    w,
    preference,
    enabledBox: () => w.get('input[type="checkbox"]'),
    sourceSelect: () => selects()[0],
    intervalSelect: () => w.get('select[aria-label="轮换间隔"]'),
    editor: () => w.get('textarea'),
    hint: () => w.get('.row-hint').text(),
    stored: () => JSON.parse(localStorage.getItem(KEY) ?? 'null'),
  };
}

describe('the encouragement section', () => {
  it('shows the stored preference: heading, box, choices and the five intervals', async () => {
    const { w, enabledBox, sourceSelect, intervalSelect, hint } = await section();
    expect(w.get('section').attributes('aria-labelledby')).toBe(w.get('h3').attributes('id'));
    expect(w.get('h3').text()).toBe('鼓励语');
    expect((enabledBox().element as HTMLInputElement).checked).toBe(true);
    expect((sourceSelect().element as HTMLSelectElement).value).toBe('built-in');
    expect(
      sourceSelect()
        .findAll('option')
        .map((o) => o.text()),
    ).toEqual(['内置', '自定义']);
    expect(
      intervalSelect()
        .findAll('option')
        .map((o) => o.text()),
    ).toEqual(['5 秒', '15 秒', '30 秒', '1 分钟', '5 分钟']);
    expect((intervalSelect().element as HTMLSelectElement).value).toBe('15');
    expect(hint()).toBe('切换后立即生效');
    expect(w.find('textarea').exists()).toBe(false);
  });

  it('stores an interval as a number', async () => {
    const { intervalSelect, stored } = await section();
    await intervalSelect().setValue('300');
    expect(stored()).toMatchObject({ intervalSeconds: 300 });
  });

  it('a save that fails says "保存失败，请重新修改。" and puts the control back', async () => {
    const { w, enabledBox, intervalSelect, sourceSelect } = await section({
      enabled: true,
      source: 'custom',
      intervalSeconds: 15,
      customMessages: ['一', '二'],
    });
    storage.writeError = new Error('full');
    await enabledBox().setValue(false);
    expect((enabledBox().element as HTMLInputElement).checked).toBe(true);
    expect(w.get('.settings-error').text()).toBe('保存失败，请重新修改。');
    await intervalSelect().setValue('60');
    expect((intervalSelect().element as HTMLSelectElement).value).toBe('15');
    await sourceSelect().setValue('built-in');
    expect((sourceSelect().element as HTMLSelectElement).value).toBe('custom');
    expect(w.find('textarea').exists()).toBe(true);
    // A later success clears the line.
    storage.writeError = undefined;
    await enabledBox().setValue(false);
    expect(w.find('.settings-error').exists()).toBe(false);
  });

  it('"自定义" with an empty editor stores nothing and says what is missing', async () => {
    const { w, sourceSelect, preference } = await section();
    await sourceSelect().setValue('custom');
    expect(w.get('textarea').attributes()).toMatchObject({
      rows: '4',
      placeholder: '每行一句',
      'aria-label': '自定义鼓励语',
    });
    expect(w.findAll('.settings-note').map((n) => n.text())).toEqual(['每行一句 · 0 / 100 条', '填写至少一句后生效。']);
    expect(localStorage.getItem(KEY)).toBeNull();
    expect(preference.value.source).toBe('built-in');
  });

  it('typing stores the trimmed lines, and only when they change', async () => {
    const { sourceSelect, editor, stored, hint } = await section();
    await sourceSelect().setValue('custom');
    await editor().setValue('  第一句 ');
    expect(stored()).toMatchObject({ source: 'custom', customMessages: ['第一句'] });
    expect(hint()).toBe('显示多条鼓励语时轮换');
    const writes = storage.writes;
    await editor().setValue('  第一句 \r\n\r\n');
    expect(storage.writes).toBe(writes);
    await editor().setValue('第一句\r\n 第二句\r第三句\n\n');
    expect(stored().customMessages).toEqual(['第一句', '第二句', '第三句']);
    expect(hint()).toBe('切换后立即生效');
  });

  it('101 lines: the alert gives the count and the limit, and nothing is stored', async () => {
    const { w, sourceSelect, editor } = await section();
    await sourceSelect().setValue('custom');
    await editor().setValue(Array.from({ length: 101 }, (_, i) => `第${i + 1}句`).join('\n'));
    expect(w.get('.encouragement-editor .settings-error[role="alert"]').text()).toBe(
      '当前有 101 条，最多保存 100 条。',
    );
    expect(w.get('.encouragement-editor .settings-note').text()).toBe('每行一句 · 101 / 100 条');
    expect(localStorage.getItem(KEY)).toBeNull();
  });

  it('back to "内置" keeps the own lines stored; "自定义" again stores them anew', async () => {
    const { sourceSelect, editor, stored, preference } = await section();
    await sourceSelect().setValue('custom');
    await editor().setValue('甲\n乙');
    const firstList = preference.value.customMessages;
    await sourceSelect().setValue('built-in');
    expect(stored()).toMatchObject({ source: 'built-in', customMessages: ['甲', '乙'] });
    await sourceSelect().setValue('custom');
    expect(stored()).toMatchObject({ source: 'custom', customMessages: ['甲', '乙'] });
    expect(preference.value.customMessages).not.toBe(firstList);
  });

  it('opens the editor with the stored lines', async () => {
    const { editor, hint } = await section({
      enabled: true,
      source: 'custom',
      intervalSeconds: 5,
      customMessages: ['唯一一句'],
    });
    expect((editor().element as HTMLTextAreaElement).value).toBe('唯一一句');
    expect(hint()).toBe('显示多条鼓励语时轮换');
  });

  it('the hint asks for more lines while the line is switched off', async () => {
    const { enabledBox, hint } = await section();
    await enabledBox().setValue(false);
    expect(hint()).toBe('显示多条鼓励语时轮换');
  });
});
