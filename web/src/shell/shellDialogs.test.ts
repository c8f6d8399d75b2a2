import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { defineComponent, h, type Component } from 'vue';
import type { TaskWorkspaceState } from '../board/taskWorkspaceState';
import { useTaskWorkspace } from '../board/useTaskWorkspace';
import { FakeDatabase, makeTask } from '../test/fakeDatabase';
import { MemoryStorage } from '../test/memoryStorage';
import { FakeShellEnvironment } from '../test/shellEnvironment';
import ExitDialogs from './ExitDialogs.vue';
import { releaseHistory } from './releaseNotes';
import UpdateNotesDialog from './UpdateNotesDialog.vue';
import { RELEASE_SEEN_KEY, WELCOME_SEEN_KEY } from './versionNews';
import WelcomeGuide from './WelcomeGuide.vue';

enableAutoUnmount(afterEach);
afterEach(() => {
  document.body.innerHTML = '';
});

/** The dialog inside a view that creates the workspace, as `TaskWorkspace` does. */
async function host(dialog: Component, stored: Record<string, string> = {}, tasks = 0) {
  let state!: TaskWorkspaceState;
  const shell = new FakeShellEnvironment();
  const db = new FakeDatabase();
  db.stored = Array.from({ length: tasks }, (_, i) => makeTask({ id: `t${i}` }));
  const storage = new MemoryStorage(stored);
  const outer = vi.fn();
  const w = mount(
    defineComponent({
      setup() {
        state = useTaskWorkspace({ database: db, storage, win: shell.win, listen: shell.listen });
        return () => h('div', { class: 'panel', onKeydown: outer }, [h(dialog)]);
      },
    }),
    { attachTo: document.body },
  );
  await flushPromises();
  return { w, state, shell, storage, outer };
}

function key(name: string, init: KeyboardEventInit = {}) {
  return new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true, ...init });
}

describe('the exit dialogs', () => {
  it('a close request shows the confirmation with "取消" focused; Escape answers as "取消" and goes no further', async () => {
    const { w, state, shell, outer } = await host(ExitDialogs, {}, 1);
    await shell.win.requestClose();
    await flushPromises();
    const dialog = w.get('.exit-dialog');
    expect(dialog.attributes()).toMatchObject({
      role: 'alertdialog',
      'aria-modal': 'true',
      'aria-labelledby': 'exit-title',
      'aria-describedby': 'exit-description',
    });
    expect(dialog.get('#exit-title').text()).toBe('关闭 Norvel？');
    expect(dialog.get('#exit-description').text()).toBe('关闭后应用将退出。');
    expect(dialog.findAll('button').map((b) => [b.classes().join(' '), b.text()])).toEqual([
      ['confirm-cancel', '取消'],
      ['confirm-exit', '关闭应用'],
    ]);
    expect(document.activeElement?.textContent?.trim()).toBe('取消');
    document.activeElement!.dispatchEvent(key('Escape'));
    await flushPromises();
    expect(state.pendingExitConfirmation).toBe(false);
    expect(outer).not.toHaveBeenCalled();
    expect(w.find('.exit-dialog').exists()).toBe(false);
  });

  it('"关闭应用" ends the program; "取消" only closes the confirmation', async () => {
    const { w, shell } = await host(ExitDialogs, {}, 1);
    await shell.win.requestClose();
    await flushPromises();
    await w.get('.confirm-cancel').trigger('click');
    expect(w.find('.exit-dialog').exists()).toBe(false);
    expect(shell.win.destroyed).toBe(false);
    await shell.win.requestClose();
    await flushPromises();
    await w.get('.confirm-exit').trigger('click');
    await flushPromises();
    expect(shell.win.destroyed).toBe(true);
  });

  it('Tab and Shift+Tab cycle between the two buttons', async () => {
    const { w, shell } = await host(ExitDialogs, {}, 1);
    await shell.win.requestClose();
    await flushPromises();
    const [cancel, exit] = w.findAll('button').map((b) => b.element);
    exit.focus();
    const tab = key('Tab');
    exit.dispatchEvent(tab);
    expect(tab.defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(cancel);
    cancel.dispatchEvent(key('Tab', { shiftKey: true }));
    expect(document.activeElement).toBe(exit);
  });

  it('the unsaved-draft dialog: "继续编辑" focused, Escape keeps editing, "放弃并关闭" ends without saving', async () => {
    const { w, state, shell, outer } = await host(ExitDialogs, {}, 1);
    state.newTask();
    state.creatingTask!.title = 'draft';
    await state.requestExit();
    await flushPromises();
    const dialog = w.get('[aria-labelledby="close-draft-title"]');
    expect(dialog.classes()).toEqual(['confirm-dialog']);
    expect(dialog.get('#close-draft-title').text()).toBe('任务尚未保存');
    expect(dialog.get('#close-draft-description').text()).toBe('关闭窗口将放弃当前任务卡片中的修改。');
    expect(document.activeElement?.textContent?.trim()).toBe('继续编辑');
    document.activeElement!.dispatchEvent(key('Escape'));
    await flushPromises();
    expect(state.pendingWindowClose).toBe(false);
    expect(state.creatingTask?.title).toBe('draft');
    expect(outer).not.toHaveBeenCalled();

    await state.requestExit();
    await flushPromises();
    await w.get('.confirm-delete').trigger('click');
    await flushPromises();
    expect(shell.win.destroyed).toBe(true);
  });
});

describe('the welcome guide', () => {
  it('shows at a first start with its button focused, the four points and the whole history', async () => {
    const { w } = await host(WelcomeGuide);
    const backdrop = w.get('.dialog-backdrop.welcome-backdrop');
    const guide = backdrop.get('section.welcome-dialog');
    expect(guide.attributes()).toMatchObject({
      role: 'dialog',
      'aria-modal': 'true',
      'aria-labelledby': 'welcome-title',
      'aria-describedby': 'welcome-intro',
    });
    expect(guide.get('.welcome-drag-handle').attributes('title')).toBe('拖动使用说明');
    expect(guide.get('#welcome-title').text()).toBe('欢迎使用 Norvel');
    expect(guide.get('#welcome-intro').text()).toBe('把想做的事写下来，一步一步完成。');
    expect(guide.findAll('.welcome-list strong').map((s) => s.text())).toEqual([
      '记录与安排',
      '拆解与完成',
      '随手查看',
      '最小化与退出',
    ]);
    expect(guide.get('#welcome-releases-title').text()).toBe('版本更新记录');
    const releases = guide.findAll('.welcome-release');
    expect(releases.map((r) => r.get('strong').text())).toEqual(releaseHistory.map((e) => e.version));
    expect(releases[3].findAll('li').map((li) => li.text())).toEqual(releaseHistory[3].items);
    expect(document.activeElement?.textContent).toBe('开始使用');
  });

  it.each([
    ['its button', (w: Awaited<ReturnType<typeof host>>['w']) => w.get('.welcome-footer button').trigger('click')],
    [
      'Escape',
      (w: Awaited<ReturnType<typeof host>>['w']) => w.get('.welcome-content').trigger('keydown', { key: 'Escape' }),
    ],
  ])('closes by %s and is recorded', async (_, close) => {
    const { w, storage, outer } = await host(WelcomeGuide);
    await close(w);
    expect(w.find('.welcome-dialog').exists()).toBe(false);
    expect(storage.getItem(WELCOME_SEEN_KEY)).toBe('1');
    expect(storage.getItem(RELEASE_SEEN_KEY)).toBe('0.7.0');
    expect(outer).not.toHaveBeenCalled();
  });

  it('stays on a click beside it', async () => {
    const { w } = await host(WelcomeGuide);
    await w.get('.welcome-backdrop').trigger('click');
    expect(w.find('.welcome-dialog').exists()).toBe(true);
  });

  describe('dragged by its heading bar', () => {
    // Backdrop 0..500 × 0..400; the guide 100..400 × 50..350 plus its offset.
    async function draggable() {
      const hosted = await host(WelcomeGuide);
      const guide = hosted.w.get('.welcome-dialog');
      const backdrop = hosted.w.get('.welcome-backdrop');
      const offset = () => {
        const match = /translate\((-?[\d.]+)px, (-?[\d.]+)px\)/.exec((guide.element as HTMLElement).style.transform);
        return match ? [Number(match[1]), Number(match[2])] : [NaN, NaN];
      };
      const rect = (left: number, top: number, width: number, height: number) =>
        ({ left, top, right: left + width, bottom: top + height, width, height, x: left, y: top }) as DOMRect;
      vi.spyOn(backdrop.element, 'getBoundingClientRect').mockReturnValue(rect(0, 0, 500, 400));
      vi.spyOn(guide.element, 'getBoundingClientRect').mockImplementation(() => {
        const [x, y] = offset();
        return rect(100 + x, 50 + y, 300, 300);
      });
      const handle = guide.get('.welcome-drag-handle').element as HTMLElement;
      handle.setPointerCapture = vi.fn();
      const pointer = (type: string, clientX: number, clientY: number, init: PointerEventInit = {}) => {
        handle.dispatchEvent(
          new PointerEvent(type, { bubbles: true, pointerId: 1, button: 0, clientX, clientY, ...init }),
        );
        return hosted.w.vm.$nextTick();
      };
      return { ...hosted, offset, pointer, handle };
    }

    it('follows the pointer and stops at the edges of the backdrop', async () => {
      const { offset, pointer, handle } = await draggable();
      expect(offset()).toEqual([0, 0]);
      await pointer('pointerdown', 200, 60);
      expect(handle.setPointerCapture).toHaveBeenCalledWith(1);
      await pointer('pointermove', 230, 40);
      expect(offset()).toEqual([30, -20]);
      // Far past the top right corner: the guide stops at the edges.
      await pointer('pointermove', 600, -200);
      expect(offset()).toEqual([100, -50]);
      // The pointer's position was taken where it was: coming back moves at once.
      await pointer('pointermove', 590, -190);
      expect(offset()).toEqual([90, -40]);
      await pointer('pointerup', 590, -190);
      await pointer('pointermove', 300, 300);
      expect(offset()).toEqual([90, -40]);
    });

    it('does not move with another button or another pointer', async () => {
      const { offset, pointer } = await draggable();
      await pointer('pointerdown', 200, 60, { button: 2 });
      await pointer('pointermove', 250, 90, { button: 2 });
      expect(offset()).toEqual([0, 0]);
      await pointer('pointerdown', 200, 60);
      await pointer('pointermove', 250, 90, { pointerId: 2 });
      expect(offset()).toEqual([0, 0]);
      await pointer('pointercancel', 200, 60);
      await pointer('pointermove', 250, 90);
      expect(offset()).toEqual([0, 0]);
    });

    it('goes back to the centre when the window is resized, ending the drag', async () => {
      const { offset, pointer, w } = await draggable();
      await pointer('pointerdown', 200, 60);
      await pointer('pointermove', 240, 80);
      window.dispatchEvent(new Event('resize'));
      await w.vm.$nextTick();
      expect(offset()).toEqual([0, 0]);
      await pointer('pointermove', 260, 100);
      expect(offset()).toEqual([0, 0]);
    });
  });
});

describe("the what's-new dialog", () => {
  it('lists the versions since the last acknowledged one and closes by "知道了", recording this version', async () => {
    const { w, storage, state } = await host(
      UpdateNotesDialog,
      { [WELCOME_SEEN_KEY]: '1', [RELEASE_SEEN_KEY]: '0.6.3' },
      2,
    );
    const dialog = w.get('.welcome-backdrop section.welcome-dialog');
    expect(dialog.attributes()).toMatchObject({
      role: 'dialog',
      'aria-modal': 'true',
      'aria-labelledby': 'update-title',
    });
    expect(dialog.get('.welcome-drag-handle.update-heading #update-title').text()).toBe('版本更新');
    expect(dialog.get('.welcome-intro').text()).toBe('自上次使用以来的更新：');
    expect(dialog.findAll('.welcome-release.update-release strong').map((s) => s.text())).toEqual([
      '0.7.0',
      '0.6.5',
      '0.6.4',
    ]);
    expect(document.activeElement?.textContent).toBe('知道了');
    await w.get('.welcome-footer button').trigger('click');
    expect(state.showUpdateNotes).toBe(false);
    expect(storage.getItem(RELEASE_SEEN_KEY)).toBe('0.7.0');
  });

  it('closes by Escape', async () => {
    const { w, outer } = await host(UpdateNotesDialog, { [RELEASE_SEEN_KEY]: '0.6.3' }, 2);
    await w.get('.welcome-content').trigger('keydown', { key: 'Escape' });
    expect(w.find('.welcome-dialog').exists()).toBe(false);
    expect(outer).not.toHaveBeenCalled();
  });
});
