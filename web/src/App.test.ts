import { mount } from '@vue/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import App from './App.vue';
import { windowShellEnvironmentKey } from './shell/injection';
import { environment } from './test/shellHarness';

afterEach(() => {
  vi.useRealTimers();
});

describe('App', () => {
  it('shows the window frame and tells the native side when the window may be shown', async () => {
    vi.useFakeTimers();
    const env = environment();
    const wrapper = mount(App, { global: { provide: { [windowShellEnvironmentKey as symbol]: env } } });
    expect(wrapper.find('main.panel .app-header').exists()).toBe(true);
    await vi.advanceTimersByTimeAsync(100);
    expect(env.invoked).toContain('show_ready_window');
    wrapper.unmount();
  });
});
