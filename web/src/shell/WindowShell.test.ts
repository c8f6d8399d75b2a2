import { mount, type VueWrapper } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MemoryStorage } from '../test/memoryStorage';
import { environment, storedSettings } from '../test/shellHarness';

const DESTINATION_KEY = 'tavlo.minimize-destination.v1';

let storage: MemoryStorage;
let wrapper: VueWrapper | undefined;

beforeEach(() => {
  vi.useFakeTimers();
  storage = new MemoryStorage();
  vi.stubGlobal('localStorage', storage);
});
afterEach(() => {
  wrapper?.unmount();
  wrapper = undefined;
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

/** Mounts the frame in a fresh page (its stores read storage anew) and lets its start-up run. */
async function mountFrame(options: Parameters<typeof environment>[0] = {}) {
  vi.resetModules();
  const { default: WindowShell } = await import('./WindowShell.vue');
  const { windowShellEnvironmentKey } = await import('./injection');
  const minimize = await import('./minimizeDestination');
  const env = environment(options);
  wrapper = mount(WindowShell, {
    attachTo: document.body,
    global: { provide: { [windowShellEnvironmentKey as symbol]: env } },
    slots: {
      toolbar: '<button type="button" class="window-icon toolbar-sync">同步</button>',
      default: '<div class="board">board</div>',
    },
  });
  await vi.advanceTimersByTimeAsync(100);
  const w = wrapper;
  return {
    env,
    w,
    minimize,
    button: (label: string) => w.get(`.window-actions button[aria-label="${label}"]`),
    minimizeButton: () => w.get('.minimize-trigger'),
  };
}

describe('the frame', () => {
  it('marks the header, brand, text, clock and line as the drag region, and nothing in the button row', async () => {
    const { w } = await mountFrame();
    const dragging = w.findAll('[data-kivo-drag-region]').map((e) => e.element.tagName + '.' + e.classes().join('.'));
    expect(dragging).toEqual(['HEADER.app-header', 'DIV.app-brand', 'DIV.header-text', 'H1.', 'P.encouragement']);
    expect(w.get('[data-kivo-drag-region]').attributes('data-kivo-drag-region')).toBe('');
    expect(w.find('.window-actions[data-kivo-drag-region], .window-actions [data-kivo-drag-region]').exists()).toBe(
      false,
    );
  });

  it('puts the toolbar slot before the pin button, and the page content after the error line', async () => {
    const { w, env, button } = await mountFrame();
    const labels = w.findAll('.window-actions > button').map((b) => b.attributes('aria-label') ?? b.text());
    expect(labels).toEqual(['同步', '置顶', '贴边', '外观设置', '选择缩小方式', '关闭应用']);
    env.win.fail('set_always_on_top');
    await button('置顶').trigger('click');
    await vi.advanceTimersByTimeAsync(0);
    const children = [...w.get('main.panel').element.children].map((e) => e.className);
    expect(children).toEqual(['app-header', 'error', 'board']);
  });

  it('carries the tint and the cursors on the panel', async () => {
    const { w } = await mountFrame({ settings: { opacity: 55, backgroundColor: '#203040' } });
    const panel = w.get('main.panel');
    const style = (panel.element as HTMLElement).style;
    expect(style.getPropertyValue('--panel-opacity')).toBe('0.55');
    expect(style.getPropertyValue('--panel-rgb')).toBe('32, 48, 64');
    for (const name of ['--cursor-arrow', '--cursor-hand', '--cursor-pressed', '--cursor-text']) {
      expect(style.getPropertyValue(name)).toMatch(/^url\("data:image\/svg\+xml,/);
    }
    expect(panel.classes()).toContain('dark-background');
  });

  it('puts the cursors on the panel only once the window was asked to show', async () => {
    vi.resetModules();
    const { default: WindowShell } = await import('./WindowShell.vue');
    const { windowShellEnvironmentKey } = await import('./injection');
    const env = environment();
    // The show waits for a command that answers only when told to.
    let answerCentring: (value: boolean) => void = () => undefined;
    env.commands.set('startup_center_requested', () => new Promise<boolean>((r) => (answerCentring = r)));
    wrapper = mount(WindowShell, { global: { provide: { [windowShellEnvironmentKey as symbol]: env } } });
    await vi.advanceTimersByTimeAsync(100);
    const style = () => (wrapper!.get('main.panel').element as HTMLElement).style;
    expect(env.invoked).not.toContain('show_ready_window');
    expect(style().getPropertyValue('--panel-rgb')).not.toBe('');
    expect(style().getPropertyValue('--cursor-arrow')).toBe('');
    answerCentring(false);
    await vi.advanceTimersByTimeAsync(100);
    expect(env.invoked).toContain('show_ready_window');
    expect(style().getPropertyValue('--cursor-arrow')).toMatch(/^url\("data:image\/svg\+xml,/);
  });

  it('shows the clock alone while the encouragement line is switched off', async () => {
    storage.setItem(
      'tavlo.encouragement.v1',
      JSON.stringify({ enabled: false, source: 'built-in', intervalSeconds: 15, customMessages: [] }),
    );
    const { w } = await mountFrame();
    expect(w.find('.header-text p').exists()).toBe(false);
    expect(w.get('.header-text h1').text()).toMatch(/^\d+\/\d+ {2}周. {2}\d\d:\d\d$/);
  });

  it('shows the first built-in line, changing every 15 s', async () => {
    const { w } = await mountFrame();
    expect(w.get('.encouragement').text()).toBe('慢慢来，每一步都算数。');
    await vi.advanceTimersByTimeAsync(15_000);
    expect(w.get('.encouragement').text()).toBe('专注眼前，积少成多。');
  });
});

describe('window buttons', () => {
  it('pin: title and pressed state follow the pin', async () => {
    const { w, env, button } = await mountFrame();
    expect(button('置顶').attributes()).toMatchObject({ title: '窗口置顶', 'aria-pressed': 'false' });
    await button('置顶').trigger('click');
    await vi.advanceTimersByTimeAsync(0);
    expect(env.win.alwaysOnTop).toBe(true);
    expect(button('置顶').attributes()).toMatchObject({ title: '取消置顶', 'aria-pressed': 'true' });
    expect(button('置顶').classes()).toContain('active');
    expect(w.find('p.error').exists()).toBe(false);
  });

  it('dock: cannot be pressed while a switch is under way', async () => {
    const { env, button } = await mountFrame({
      settings: { geometry: { x: 0, y: 300, width: 540, height: 520 }, docking: true },
      pointer: { x: 100, y: 400 },
    });
    expect(button('贴边').attributes()).toMatchObject({ title: '关闭贴边收起', 'aria-pressed': 'true' });
    env.win.pointer = { x: 1500, y: 400 };
    await vi.advanceTimersByTimeAsync(600);
    expect(env.win.position.x).toBe(-532);
    // Switching off slides the window back first, for 200 ms.
    await button('贴边').trigger('click');
    expect(button('贴边').attributes('disabled')).toBeDefined();
    await vi.advanceTimersByTimeAsync(100);
    expect(button('贴边').attributes('disabled')).toBeDefined();
    await vi.advanceTimersByTimeAsync(200);
    expect(button('贴边').attributes('disabled')).toBeUndefined();
    expect(button('贴边').attributes()).toMatchObject({ title: '开启贴边收起', 'aria-pressed': 'false' });
    expect(env.win.position.x).toBe(0);
  });

  it('close only asks: with the exit flow listening, nothing is destroyed', async () => {
    const { env, button } = await mountFrame();
    const asked = vi.fn((event: { preventDefault(): void }) => event.preventDefault());
    await env.win.onCloseRequested(asked);
    await button('关闭应用').trigger('click');
    await vi.advanceTimersByTimeAsync(0);
    expect(asked).toHaveBeenCalledOnce();
    expect(env.win.ops('close', 'destroy')).toEqual(['close']);
    expect(env.win.destroyed).toBe(false);
  });

  it('a failing window operation shows in the error line, and the next action clears it', async () => {
    const { w, env, button } = await mountFrame();
    env.win.fail('set_always_on_top', 'refused', 1);
    await button('置顶').trigger('click');
    await vi.advanceTimersByTimeAsync(0);
    expect(w.get('p.error[role="alert"]').text()).toBe('窗口操作失败：refused');
    await button('置顶').trigger('click');
    await vi.advanceTimersByTimeAsync(0);
    expect(w.find('p.error').exists()).toBe(false);
  });
});

describe('minimising', () => {
  it('asks by default: the chooser opens with nothing chosen, and "缩小" waits for a choice', async () => {
    const { w, minimizeButton } = await mountFrame();
    expect(minimizeButton().attributes('title')).toBe('选择缩小方式');
    await minimizeButton().trigger('click');
    const chooser = w.get('#minimize-prompt');
    expect(chooser.attributes('role')).toBe('dialog');
    expect(minimizeButton().attributes('aria-expanded')).toBe('true');
    expect(chooser.findAll('input[type="radio"]').map((r) => (r.element as HTMLInputElement).checked)).toEqual([
      false,
      false,
    ]);
    expect((chooser.get('.remember-minimize input').element as HTMLInputElement).checked).toBe(false);
    expect(chooser.get('.minimize-confirm').attributes('disabled')).toBeDefined();
    await chooser.get('input[value="taskbar"]').setValue(true);
    expect(chooser.get('.minimize-confirm').attributes('disabled')).toBeUndefined();
  });

  it('"隐藏到系统托盘" made the default: stored, hidden, and the next press hides at once', async () => {
    const { w, env, minimizeButton } = await mountFrame();
    await minimizeButton().trigger('click');
    await w.get('input[value="tray"]').setValue(true);
    await w.get('.remember-minimize input').setValue(true);
    await w.get('.minimize-confirm').trigger('click');
    await vi.advanceTimersByTimeAsync(0);
    expect(storage.getItem(DESTINATION_KEY)).toBe('tray');
    expect(env.win.ops('hide', 'minimize')).toEqual(['hide']);
    expect(w.find('#minimize-prompt').exists()).toBe(false);
    expect(minimizeButton().attributes()).toMatchObject({ title: '隐藏到系统托盘', 'aria-label': '隐藏到系统托盘' });
    await minimizeButton().trigger('click');
    await vi.advanceTimersByTimeAsync(0);
    expect(w.find('#minimize-prompt').exists()).toBe(false);
    expect(env.win.ops('hide', 'minimize')).toEqual(['hide', 'hide']);
  });

  it('a choice not made the default minimises once and keeps asking', async () => {
    const { w, env, minimizeButton } = await mountFrame();
    await minimizeButton().trigger('click');
    await w.get('input[value="taskbar"]').setValue(true);
    await w.get('.minimize-confirm').trigger('click');
    await vi.advanceTimersByTimeAsync(0);
    expect(env.win.minimized).toBe(true);
    expect(storage.getItem(DESTINATION_KEY)).toBeNull();
    expect(minimizeButton().attributes('title')).toBe('选择缩小方式');
    // Opening it again starts from nothing.
    await minimizeButton().trigger('click');
    expect((w.get('input[value="taskbar"]').element as HTMLInputElement).checked).toBe(false);
  });

  it('a default that cannot be stored: the line says so, the chooser stays, the window stays', async () => {
    const { w, env, minimizeButton } = await mountFrame();
    await minimizeButton().trigger('click');
    await w.get('input[value="tray"]').setValue(true);
    await w.get('.remember-minimize input').setValue(true);
    storage.writeError = new Error('storage full');
    await w.get('.minimize-confirm').trigger('click');
    await vi.advanceTimersByTimeAsync(0);
    expect(w.get('p.error').text()).toBe('缩小方式保存失败：Error: storage full');
    expect(w.find('#minimize-prompt').exists()).toBe(true);
    expect(env.win.ops('hide', 'minimize')).toEqual([]);
  });

  it.each([
    ['taskbar', '最小化到任务栏', 'minimize'],
    ['tray', '隐藏到系统托盘', 'hide'],
    ['TRAY', '选择缩小方式', null],
    ['never', '选择缩小方式', null],
  ] as const)('a stored destination "%s" reads as %s', async (stored, title, op) => {
    storage.setItem(DESTINATION_KEY, stored);
    const { w, env, minimizeButton } = await mountFrame();
    expect(minimizeButton().attributes('title')).toBe(title);
    await minimizeButton().trigger('click');
    await vi.advanceTimersByTimeAsync(0);
    expect(env.win.ops('hide', 'minimize')).toEqual(op ? [op] : []);
    expect(w.find('#minimize-prompt').exists()).toBe(op === null);
  });

  it('a destination changed elsewhere in the page changes what the button does at once', async () => {
    const { env, minimize, minimizeButton } = await mountFrame();
    minimize.useMinimizeDestination().setDestination('taskbar');
    await vi.advanceTimersByTimeAsync(0);
    expect(minimizeButton().attributes('title')).toBe('最小化到任务栏');
    await minimizeButton().trigger('click');
    await vi.advanceTimersByTimeAsync(0);
    expect(env.win.minimized).toBe(true);
  });
});

describe('the two popovers', () => {
  it('exclude each other, stay open for clicks inside, and close for a click elsewhere or Escape', async () => {
    const { w, minimizeButton, button } = await mountFrame();
    const palette = () => w.find('#background-palette');
    const chooser = () => w.find('#minimize-prompt');

    await button('外观设置').trigger('click');
    expect(palette().exists()).toBe(true);
    expect(button('外观设置').attributes('aria-expanded')).toBe('true');

    await minimizeButton().trigger('click');
    expect([palette().exists(), chooser().exists()]).toEqual([false, true]);

    await button('外观设置').trigger('click');
    expect([palette().exists(), chooser().exists()]).toEqual([true, false]);

    // A swatch is chosen and the palette stays open.
    await w.get('.palette-swatches button[aria-label="浅蓝"]').trigger('click');
    expect(palette().exists()).toBe(true);
    expect(w.get('.palette-swatches button[aria-label="浅蓝"]').attributes('aria-pressed')).toBe('true');
    expect(w.get('.palette-swatches button[aria-label="浅蓝"]').text()).toBe('✓');
    expect(w.get('.palette-swatches button[aria-label="云白"]').text()).toBe('');

    await w.get('.board').trigger('click');
    expect([palette().exists(), chooser().exists()]).toEqual([false, false]);

    await minimizeButton().trigger('click');
    await w.get('.minimize-choices').trigger('keydown', { key: 'Escape' });
    expect(chooser().exists()).toBe(false);
    await button('外观设置').trigger('click');
    await w.get('.palette-swatches button').trigger('keydown', { key: 'Escape' });
    expect(palette().exists()).toBe(false);
  });

  it('the colour picker and the slider apply and are stored at once', async () => {
    const { w, env, button } = await mountFrame();
    await button('外观设置').trigger('click');
    await w.get('input[type="color"]').setValue('#123456');
    await w.get('input[type="range"]').setValue('35');
    await vi.advanceTimersByTimeAsync(0);
    const panel = w.get('main.panel').element as HTMLElement;
    expect(panel.style.getPropertyValue('--panel-rgb')).toBe('18, 52, 86');
    expect(panel.style.getPropertyValue('--panel-opacity')).toBe('0.35');
    expect(w.get('.palette-opacity').text()).toContain('35%');
    expect(storedSettings(env)).toMatchObject({ backgroundColor: '#123456', opacity: 35 });
  });
});

describe('the pressed cursor', () => {
  it('follows a mouse press on the panel until release, blur or leaving the panel', async () => {
    const { w } = await mountFrame();
    const panel = w.get('main.panel');
    const press = (pointerType: string) =>
      panel.element.dispatchEvent(new PointerEvent('pointerdown', { pointerType, bubbles: true }));
    const pressed = () => panel.classes().includes('mouse-pressed');

    press('mouse');
    await w.vm.$nextTick();
    expect(pressed()).toBe(true);
    window.dispatchEvent(new PointerEvent('pointerup'));
    await w.vm.$nextTick();
    expect(pressed()).toBe(false);

    press('pen');
    await w.vm.$nextTick();
    expect(pressed()).toBe(false);
    press('touch');
    await w.vm.$nextTick();
    expect(pressed()).toBe(false);

    press('mouse');
    window.dispatchEvent(new Event('blur'));
    await w.vm.$nextTick();
    expect(pressed()).toBe(false);

    press('mouse');
    await panel.trigger('pointerleave');
    expect(pressed()).toBe(false);
  });
});
