import { enableAutoUnmount, mount } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import LocalSpaceSection from '../board/LocalSpaceSection.vue';
import { MemoryStorage } from '../test/memoryStorage';
import SettingsPage from './SettingsPage.vue';
import SettingsMenu from './SettingsMenu.vue';

enableAutoUnmount(afterEach);
beforeEach(() => vi.stubGlobal('localStorage', new MemoryStorage()));
afterEach(() => {
  vi.unstubAllGlobals();
  document.body.innerHTML = '';
});

function page(props: Partial<InstanceType<typeof SettingsPage>['$props']> = {}) {
  const w = mount(SettingsPage, {
    props: {
      minimizeDestination: 'ask',
      error: '',
      updateSupported: false,
      runLocalOperation: (operation) => operation(),
      ...props,
    },
    attachTo: document.body,
  });
  const tab = (label: string) =>
    w
      .get('nav')
      .findAll('button')
      .find((b) => b.text() === label)!;
  return { w, tab };
}

describe('the settings page', () => {
  it('has its frame: heading, close button and the two tabs under "个人", the general tab first', () => {
    const { w, tab } = page();
    const section = w.get('section.settings-page');
    expect(w.get(`#${section.attributes('aria-labelledby')}`).text()).toBe('设置');
    const close = w.get('.settings-close');
    expect([close.attributes('title'), close.attributes('aria-label')]).toEqual(['关闭设置', '关闭设置']);
    expect(w.get('nav').attributes('aria-label')).toBe('设置分类');
    expect(w.get('nav h3').text()).toBe('个人');
    expect(tab('常规').classes()).toContain('selected');
    expect(tab('常规').attributes('aria-current')).toBe('page');
    expect(tab('数据管理').attributes('aria-current')).toBeUndefined();
    expect(w.findComponent(LocalSpaceSection).exists()).toBe(false);
  });

  it('builds the data tab anew each time it is selected, and keeps the general content', async () => {
    const { w, tab } = page();
    const general = w.get('.settings-content');
    await tab('数据管理').trigger('click');
    expect(tab('数据管理').classes()).toContain('selected');
    expect(general.isVisible()).toBe(false);
    const first = w.findComponent(LocalSpaceSection).element;
    await tab('常规').trigger('click');
    expect(w.findComponent(LocalSpaceSection).exists()).toBe(false);
    expect(w.get('.settings-content').element).toBe(general.element);
    await tab('数据管理').trigger('click');
    expect(w.findComponent(LocalSpaceSection).element).not.toBe(first);
    expect(w.findAll('h2').map((h) => h.text())).toContain('数据管理');
  });

  it('offers the three minimise destinations and emits the chosen one', async () => {
    const { w } = page({ minimizeDestination: 'taskbar' });
    const select = w.get('select[aria-label="点击缩小按钮时"]');
    expect((select.element as HTMLSelectElement).value).toBe('taskbar');
    expect(select.findAll('option').map((o) => [o.attributes('value'), o.text()])).toEqual([
      ['ask', '每次询问'],
      ['taskbar', '最小化到任务栏'],
      ['tray', '隐藏到系统托盘'],
    ]);
    expect(w.text()).toContain('选择便笺缩小后的去向。设为“每次询问”时，每次点击都会让你选择。');
    expect(w.get('.settings-note').text()).toBe('首次使用会询问；也可以在这里修改默认方式。');
    await select.setValue('tray');
    expect(w.emitted('changeMinimizeDestination')).toEqual([['tray']]);
  });

  it('shows its error line as an alert only while there is one', async () => {
    const { w } = page();
    expect(w.find('section[aria-labelledby="window-settings-title"] [role="alert"]').exists()).toBe(false);
    await w.setProps({ error: '设置保存失败：QuotaExceededError: full' });
    expect(w.get('section[aria-labelledby="window-settings-title"] [role="alert"]').text()).toBe(
      '设置保存失败：QuotaExceededError: full',
    );
  });

  it('offers the update check only where updates are supported', async () => {
    const { w } = page();
    expect(w.text()).not.toContain('软件更新');
    await w.setProps({ updateSupported: true });
    const check = w.get('button.confirm-return');
    expect(check.text()).toBe('检查更新');
    await check.trigger('click');
    expect(w.emitted('checkUpdate')).toHaveLength(1);
  });

  it('emits close from its close button and passes the cleared event on', async () => {
    const { w, tab } = page();
    await w.get('.settings-close').trigger('click');
    expect(w.emitted('close')).toHaveLength(1);
    await tab('数据管理').trigger('click');
    w.findComponent(LocalSpaceSection).vm.$emit('localSpaceCleared');
    expect(w.emitted('localSpaceCleared')).toHaveLength(1);
  });
});

describe('the settings-and-me menu', () => {
  function menu(open = false, userName = '') {
    const w = mount(SettingsMenu, {
      props: { open, userName, 'onUpdate:open': (value: boolean) => w.setProps({ open: value }) },
      attachTo: document.body,
    });
    return w;
  }
  const press = (target: Element) => target.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));

  it('toggles with its button, which says it opens a menu', async () => {
    const w = menu();
    const button = w.get('button.account-entry');
    expect([button.attributes('title'), button.attributes('aria-label')]).toEqual(['设置与我的', '设置与我的']);
    expect(button.attributes('aria-haspopup')).toBe('menu');
    expect(button.attributes('aria-expanded')).toBe('false');
    await button.trigger('click');
    expect(button.attributes('aria-expanded')).toBe('true');
    expect(w.get('[role="menu"]').attributes('aria-label')).toBe('我的与设置');
    await button.trigger('click');
    expect(w.find('[role="menu"]').exists()).toBe(false);
  });

  it('closes on a press outside its corner, not on one inside, and not on Escape', async () => {
    const w = menu(true);
    const outside = document.body.appendChild(document.createElement('div'));
    press(w.get('[role="menu"]').element);
    await w.get('[role="menu"]').trigger('keydown', { key: 'Escape' });
    expect(w.props('open')).toBe(true);
    press(outside);
    await w.vm.$nextTick();
    expect(w.props('open')).toBe(false);
  });

  it.each([
    ['', '账号'],
    ['lin', 'lin'],
  ])('"我的" shows the user name "%s" as "%s"', (name, shown) => {
    const w = menu(true, name);
    expect(w.findAll('[role="menuitem"]').map((item) => item.text())).toEqual([`我的${shown}`, '设置']);
  });

  it('"设置" closes the menu and asks for the settings page; "我的" asks for the account', async () => {
    const w = menu(true);
    const [mine, settings] = w.findAll('[role="menuitem"]');
    await mine.trigger('click');
    expect(w.emitted('openAccount')).toHaveLength(1);
    await settings.trigger('click');
    expect(w.emitted('openSettings')).toHaveLength(1);
    expect(w.props('open')).toBe(false);
  });
});
