import { flushPromises, mount } from '@vue/test-utils';
import { defineComponent, h } from 'vue';
import { useTaskWorkspace, type TaskWorkspaceOptions, type TaskWorkspaceState } from '../board/useTaskWorkspace';
import { MemoryStorage } from './memoryStorage';

/**
 * Mounts a bare view that creates the task workspace, as `TaskWorkspace`
 * does, and waits until its opening has ended when `settle` is set.
 */
export async function mountWorkspace(options: TaskWorkspaceOptions, settle = true) {
  let state!: TaskWorkspaceState;
  const wrapper = mount(
    defineComponent({
      setup() {
        state = useTaskWorkspace({ storage: new MemoryStorage(), ...options });
        return () => h('div');
      },
    }),
    { attachTo: document.body },
  );
  if (settle) await flushPromises();
  return { state, wrapper };
}
