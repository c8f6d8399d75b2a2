import { mount } from '@vue/test-utils';
import { describe, expect, it } from 'vitest';
import { FakeUpdaterBridge, offer } from './fakeUpdaterBridge';
import UpdateDialog from './UpdateDialog.vue';
import { useUpdater, type UpdaterPhase } from './useUpdater';
import { UpdateHandle } from './updateHandle';

async function mountDialog() {
  const bridge = new FakeUpdaterBridge();
  const updater = useUpdater(async () => () => {}, { bridge, supported: true });
  const wrapper = mount(UpdateDialog, { props: { updater }, attachTo: document.body });
  await (wrapper.vm as unknown as { show(): Promise<void> }).show();
  const dialog = wrapper.find('dialog').element as HTMLDialogElement;
  return { bridge, updater, wrapper, dialog };
}

describe('UpdateDialog', () => {
  it.each<{ phase: UpdaterPhase; withUpdate: boolean; progress?: number; line: string; buttons: string[] }>([
    { phase: 'idle', withUpdate: true, line: '', buttons: ['稍后', '更新并重启'] },
    { phase: 'idle', withUpdate: false, line: '', buttons: ['关闭'] },
    { phase: 'checking', withUpdate: false, line: '正在检查更新…', buttons: ['关闭'] },
    { phase: 'downloading', withUpdate: true, progress: 42, line: '正在下载更新…', buttons: ['稍后', '更新并重启'] },
    { phase: 'installing', withUpdate: true, line: '正在准备安装…', buttons: ['稍后', '更新并重启'] },
  ])('phase $phase, update $withUpdate', async ({ phase, withUpdate, progress, line, buttons }) => {
    const { updater, wrapper } = await mountDialog();
    if (withUpdate) updater.update.value = new UpdateHandle(offer('0.7.1', 1), new FakeUpdaterBridge());
    updater.phase.value = phase;
    updater.progress.value = progress;
    await wrapper.vm.$nextTick();
    expect(wrapper.find('[role="status"]').exists() ? wrapper.find('[role="status"]').text() : '').toContain(line);
    expect(wrapper.findAll('button').map((b) => b.text())).toEqual(buttons);
    for (const b of wrapper.findAll('button')) expect(b.element.disabled).toBe(phase !== 'idle');
    expect(wrapper.find('.confirm-description').exists()).toBe(withUpdate);
    if (withUpdate) expect(wrapper.find('.confirm-description').text()).toBe('可用版本 0.7.1');
    if (phase === 'downloading') {
      const bar = wrapper.find('progress');
      expect(bar.attributes('aria-label')).toBe('更新下载进度');
      expect((bar.element as HTMLProgressElement).value).toBe(42);
    }
    wrapper.unmount();
  });

  it('shows an indeterminate bar without a size, and the error with a retry', async () => {
    const { bridge, updater, wrapper } = await mountDialog();
    updater.phase.value = 'downloading';
    await wrapper.vm.$nextTick();
    expect(wrapper.find('progress').attributes('value')).toBeUndefined();

    updater.phase.value = 'idle';
    updater.error.value = '暂时无法检查更新，请稍后重试。';
    await wrapper.vm.$nextTick();
    expect(wrapper.find('[role="alert"]').text()).toBe('暂时无法检查更新，请稍后重试。');
    bridge.checks.push(null);
    await wrapper.find('.confirm-return').trigger('click');
    await new Promise((r) => setTimeout(r, 0));
    expect(bridge.count('check')).toBe(1);
    expect(updater.status.value).toBe('已是最新版本');
    wrapper.unmount();
  });

  it('refuses the cancel request (Escape) while the updater works', async () => {
    const { updater, wrapper, dialog } = await mountDialog();
    updater.phase.value = 'downloading';
    const busy = new Event('cancel', { cancelable: true });
    dialog.dispatchEvent(busy);
    expect(busy.defaultPrevented).toBe(true);
    updater.phase.value = 'idle';
    const idle = new Event('cancel', { cancelable: true });
    dialog.dispatchEvent(idle);
    expect(idle.defaultPrevented).toBe(false);
    wrapper.unmount();
  });
});
