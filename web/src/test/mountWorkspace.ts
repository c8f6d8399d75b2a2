import { flushPromises, mount } from '@vue/test-utils';
import { defineComponent, h } from 'vue';
import type { TaskWorkspaceState } from '../board/taskWorkspaceState';
import { useTaskWorkspace, type TaskWorkspaceOptions } from '../board/useTaskWorkspace';
import { MemoryStorage } from './memoryStorage';
import { FakeShellEnvironment } from './shellEnvironment';

/**
 * Mounts a bare view that creates the task workspace, as `TaskWorkspace`
 * does, and waits until its opening has ended when `settle` is set. The
 * window and the native events are those of `shell` (a fresh stand-in
 * unless given).
 */
export async function mountWorkspace(options: TaskWorkspaceOptions, settle = true, shell = new FakeShellEnvironment()) {
  let state!: TaskWorkspaceState;
  const wrapper = mount(
    defineComponent({
      setup() {
        state = useTaskWorkspace({ storage: new MemoryStorage(), win: shell.win, listen: shell.listen, ...options });
        return () => h('div');
      },
    }),
    { attachTo: document.body },
  );
  if (settle) await flushPromises();
  return { state, wrapper, shell };
}
