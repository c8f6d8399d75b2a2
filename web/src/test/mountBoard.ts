import { flushPromises, mount } from '@vue/test-utils';
import { defineComponent, h, type Component } from 'vue';
import type { TaskWorkspaceState } from '../board/taskWorkspaceState';
import { useTaskWorkspace } from '../board/useTaskWorkspace';
import type { Task } from '../board/types';
import { FakeDatabase } from './fakeDatabase';
import { MemoryStorage } from './memoryStorage';
import { FakeShellEnvironment } from './shellEnvironment';

// Mounts one board view under a workspace over a FakeDatabase, as the
// workspace view would, and waits until the tasks are loaded. The start-up
// observation is dropped from the recorded writes.

// 10 May 2024, 09:00 local time (the tests pin the time zone).
export const BOARD_NOW = () => new Date(2024, 4, 10, 9, 0, 0);
export const BOARD_TODAY = '2024-05-10';
export const BOARD_TOMORROW = '2024-05-11';

export interface BoardOptions {
  stored?: Task[];
  storage?: Storage;
  props?: Record<string, unknown>;
}

let ids = 0;

export async function mountBoard(view: Component, options: BoardOptions = {}) {
  const db = new FakeDatabase();
  db.stored = options.stored ?? [];
  const shell = new FakeShellEnvironment();
  let state!: TaskWorkspaceState;
  const wrapper = mount(
    defineComponent({
      setup() {
        state = useTaskWorkspace({
          database: db,
          storage: options.storage ?? new MemoryStorage(),
          now: BOARD_NOW,
          newId: () => `new-${++ids}`,
          win: shell.win,
          listen: shell.listen,
        });
        return () => h(view, options.props);
      },
    }),
    { attachTo: document.body },
  );
  await flushPromises();
  db.writes.length = 0;
  return { wrapper, state, db };
}
