import { flushPromises, mount } from '@vue/test-utils';
import { defineComponent, h } from 'vue';
import { useTaskWorkspace, type TaskWorkspaceOptions, type TaskWorkspaceState } from '../board/useTaskWorkspace';

/** A Storage kept in memory. */
export function memoryStorage(initial: Record<string, string> = {}): Storage {
  const items = new Map(Object.entries(initial));
  return {
    get length() {
      return items.size;
    },
    key: (index: number) => [...items.keys()][index] ?? null,
    getItem: (key: string) => items.get(key) ?? null,
    setItem: (key: string, value: string) => void items.set(key, String(value)),
    removeItem: (key: string) => void items.delete(key),
    clear: () => items.clear(),
  };
}

/**
 * Mounts a bare view that creates the task workspace, as `TaskWorkspace`
 * does, and waits until its opening has ended when `settle` is set.
 */
export async function mountWorkspace(options: TaskWorkspaceOptions, settle = true) {
  let state!: TaskWorkspaceState;
  const wrapper = mount(
    defineComponent({
      setup() {
        state = useTaskWorkspace({ storage: memoryStorage(), ...options });
        return () => h('div');
      },
    }),
    { attachTo: document.body },
  );
  if (settle) await flushPromises();
  return { state, wrapper };
}
