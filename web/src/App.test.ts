import { flushPromises, mount } from '@vue/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import App from './App.vue';
import { taskWorkspaceOptionsKey } from './board/injection';
import { windowShellEnvironmentKey } from './shell/injection';
import { FakeDatabase, makeTask } from './test/fakeDatabase';
import { MemoryStorage } from './test/memoryStorage';
import { environment } from './test/shellHarness';

afterEach(() => {
  vi.useRealTimers();
});

describe('App', () => {
  it('shows the board inside the window frame and tells the native side when the window may be shown', async () => {
    vi.useFakeTimers();
    const env = environment();
    const database = new FakeDatabase();
    database.stored = [makeTask({ id: 'a' })];
    const wrapper = mount(App, {
      global: {
        provide: {
          [windowShellEnvironmentKey as symbol]: env,
          [taskWorkspaceOptionsKey as symbol]: {
            database,
            storage: new MemoryStorage(),
            win: env.win,
            listen: env.listen,
          },
        },
      },
    });
    await flushPromises();
    expect(wrapper.find('main.panel .app-header').exists()).toBe(true);
    expect(wrapper.find('main.panel .task-list h2').text()).toBe('今日');
    await wrapper.find('.section-button:nth-child(3)').trigger('click');
    expect(wrapper.find('main.panel article[data-task-id="a"]').exists()).toBe(true);
    await vi.advanceTimersByTimeAsync(100);
    expect(env.invoked).toContain('show_ready_window');
    wrapper.unmount();
  });
});
