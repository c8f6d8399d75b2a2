import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../native';
import LocalSpaceSection from './LocalSpaceSection.vue';
import type { LocalOperation } from './localOperation';

enableAutoUnmount(afterEach);

interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

let calls: Call[];
let replies: Record<string, (args: Record<string, unknown>) => unknown>;
let held: Record<string, () => void>;
let holds: Record<string, true> = {};

beforeEach(() => {
  calls = [];
  held = {};
  replies = {
    inspect_local_space: () => ({ taskCount: 2, subtaskCount: 3, historyCount: 10 }),
    backup_local_space: () => '/home/u/.local/share/local.tavlo.prototype/backups/notes-1.db',
    clear_local_space: () => null,
  };
  setTransport(async (cmd, args) => {
    calls.push({ cmd, args });
    if (cmd in holds) await new Promise<void>((resolve) => (held[cmd] = resolve));
    return replies[cmd](args);
  });
});
afterEach(() => {
  setTransport(null);
  holds = {};
  document.body.innerHTML = '';
});

/** Makes the command wait until `held[cmd]()` is called. */
function hold(cmd: string): void {
  holds[cmd] = true;
}

const passThrough: LocalOperation = (operation) => operation();

function section(runLocalOperation: LocalOperation = passThrough) {
  const w = mount(LocalSpaceSection, { props: { runLocalOperation }, attachTo: document.body });
  const button = (text: string) => {
    const found = w.findAll('button').find((b) => b.text() === text);
    if (!found) throw new Error(`no button "${text}"`);
    return found;
  };
  const dialog = () => w.find('[role="dialog"]');
  return { w, button, dialog };
}

async function opened(runLocalOperation?: LocalOperation) {
  const s = section(runLocalOperation);
  await s.button('清空本机空间').trigger('click');
  await flushPromises();
  expect(s.dialog().exists()).toBe(true);
  return s;
}

describe('inspecting', () => {
  it('an empty local space gives the note and no dialog', async () => {
    replies.inspect_local_space = () => ({ taskCount: 0, subtaskCount: 0, historyCount: 0 });
    const { w, button, dialog } = section();
    await button('清空本机空间').trigger('click');
    await flushPromises();
    expect(dialog().exists()).toBe(false);
    expect(w.get('[role="status"]').text()).toBe('本机空间已是空的。');
  });

  it('shows the counts in a modal dialog with "取消" focused', async () => {
    const { dialog, button } = await opened();
    expect(dialog().attributes('aria-modal')).toBe('true');
    expect(dialog().get('h2').text()).toBe('清空本机空间？');
    expect(dialog().get('#local-clear-counts').text()).toBe(
      '将删除 2 个任务、3 个子任务和 10 条历史记录。此操作无法撤销。',
    );
    expect(document.activeElement).toBe(button('取消').element);
    expect(['取消', '先备份', '确认清空'].map((t) => button(t).exists())).toEqual([true, true, true]);
  });

  it('reads "正在读取…" and takes no second press while it runs', async () => {
    hold('inspect_local_space');
    const { w, dialog } = section();
    const trigger = w.get('.local-clear-button');
    await trigger.trigger('click');
    expect(trigger.text()).toBe('正在读取…');
    expect((trigger.element as HTMLButtonElement).disabled).toBe(true);
    await trigger.trigger('click');
    held.inspect_local_space();
    await flushPromises();
    expect(calls.map((c) => c.cmd)).toEqual(['inspect_local_space']);
    expect(trigger.text()).toBe('清空本机空间');
    expect(dialog().exists()).toBe(true);
  });

  it.each([
    [
      'a command error, unchanged',
      () => Promise.reject('无法读取本机数据文件：No such file or directory (os error 2)'),
      '无法读取本机数据文件：No such file or directory (os error 2)',
    ],
    [
      'a refusal of the guard, as "Error: …"',
      () => Promise.reject(new Error('请等待数据空间就绪后再试。')),
      'Error: 请等待数据空间就绪后再试。',
    ],
  ])('shows %s in the card and opens nothing', async (_, refuse, text) => {
    const { w, button, dialog } = section(refuse as LocalOperation);
    await button('清空本机空间').trigger('click');
    await flushPromises();
    expect(dialog().exists()).toBe(false);
    expect(w.get('[role="alert"]').text()).toBe(text);
    // A new attempt starts clean.
    await w.setProps({ runLocalOperation: passThrough });
    await button('清空本机空间').trigger('click');
    await flushPromises();
    expect(w.find('.settings-card [role="alert"]').exists()).toBe(false);
  });
});

describe('clearing', () => {
  it('sends exactly the counts shown, then closes with the note and tells the page', async () => {
    const { w, button, dialog } = await opened();
    await button('确认清空').trigger('click');
    await flushPromises();
    expect(calls.at(-1)).toEqual({
      cmd: 'clear_local_space',
      args: { expected: { taskCount: 2, subtaskCount: 3, historyCount: 10 } },
    });
    expect(w.emitted('localSpaceCleared')).toHaveLength(1);
    expect(dialog().exists()).toBe(false);
    expect(w.get('[role="status"]').text()).toBe('本机空间已清空。');
  });

  it('after a backup: shows the path, keeps "先备份" disabled and clears with the first counts', async () => {
    const { button, dialog } = await opened();
    replies.inspect_local_space = () => ({ taskCount: 9, subtaskCount: 9, historyCount: 9 });
    await button('先备份').trigger('click');
    await flushPromises();
    expect(dialog().get('.local-backup-status').text()).toBe('备份已保存');
    const path = dialog().get('input');
    expect((path.element as HTMLInputElement).value).toBe(
      '/home/u/.local/share/local.tavlo.prototype/backups/notes-1.db',
    );
    expect(path.attributes('readonly')).toBeDefined();
    expect(dialog().get('label').text()).toContain('备份文件路径');
    expect((button('先备份').element as HTMLButtonElement).disabled).toBe(true);
    await button('确认清空').trigger('click');
    await flushPromises();
    expect(calls.map((c) => c.cmd)).toEqual(['inspect_local_space', 'backup_local_space', 'clear_local_space']);
    expect(calls[2].args.expected).toEqual({ taskCount: 2, subtaskCount: 3, historyCount: 10 });
  });

  it('a failed clear keeps the dialog open with the command text; cancelling drops it', async () => {
    replies.clear_local_space = () => {
      throw '本机数据已变化，请重新检查数量后再确认。';
    };
    const { w, button, dialog } = await opened();
    await button('确认清空').trigger('click');
    await flushPromises();
    expect(dialog().exists()).toBe(true);
    expect(dialog().get('[role="alert"]').text()).toBe('本机数据已变化，请重新检查数量后再确认。');
    expect(w.find('.settings-card [role="alert"]').exists()).toBe(false);
    expect(w.emitted('localSpaceCleared')).toBeUndefined();
    await button('取消').trigger('click');
    expect(dialog().exists()).toBe(false);
    expect(w.find('[role="alert"]').exists()).toBe(false);
  });

  it('a failed backup shows its text in the dialog and can be tried again', async () => {
    replies.backup_local_space = () => {
      throw '无法创建备份目录：Permission denied (os error 13)';
    };
    const { button, dialog } = await opened();
    await button('先备份').trigger('click');
    await flushPromises();
    expect(dialog().get('[role="alert"]').text()).toBe('无法创建备份目录：Permission denied (os error 13)');
    expect((button('先备份').element as HTMLButtonElement).disabled).toBe(false);
  });
});

describe('while an operation runs', () => {
  it.each([
    ['backup_local_space', '先备份', '正在备份…'],
    ['clear_local_space', '确认清空', '正在清空…'],
  ])('%s: its button reads "%s"→"%s", every button is disabled and Escape does not close', async (cmd, label, busy) => {
    hold(cmd);
    const { button, dialog, w } = await opened();
    await button(label).trigger('click');
    expect(button(busy).exists()).toBe(true);
    expect(
      dialog()
        .findAll('button')
        .map((b) => (b.element as HTMLButtonElement).disabled),
    ).toEqual([true, true, true]);
    await w.get('.dialog-backdrop').trigger('keydown', { key: 'Escape' });
    expect(dialog().exists()).toBe(true);
    held[cmd]();
    await flushPromises();
  });

  it('Escape when idle closes the dialog and gives the focus back to the button that opened it', async () => {
    const { w, dialog, button } = section();
    const opener = button('清空本机空间').element as HTMLButtonElement;
    opener.focus();
    await button('清空本机空间').trigger('click');
    await flushPromises();
    expect(document.activeElement).not.toBe(opener);
    await w.get('.dialog-backdrop').trigger('keydown', { key: 'Escape' });
    expect(dialog().exists()).toBe(false);
    expect(document.activeElement).toBe(opener);
  });
});
