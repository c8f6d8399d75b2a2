import { mount } from '@vue/test-utils';
import { describe, expect, it } from 'vitest';
import App from './App.vue';

describe('App', () => {
  it('mounts', () => {
    const wrapper = mount(App);
    expect(wrapper.find('.app').exists()).toBe(true);
  });
});
