import { afterEach, describe, expect, it } from 'vitest';
import { defineComponent, h, withDirectives } from 'vue';
import { mount, type VueWrapper } from '@vue/test-utils';
import { keepFocusInComposer, vFocusTrap } from './focusTrap';

afterEach(() => {
  document.body.innerHTML = '';
});

// A backdrop holding a dialog: a title input, a radio group of three (the
// second checked), a disabled button, and two buttons.
function dialog(): HTMLElement {
  const backdrop = document.createElement('div');
  backdrop.innerHTML = `
    <section role="dialog">
      <input id="title">
      <input type="radio" name="cat" id="r1"><input type="radio" name="cat" id="r2" checked><input type="radio" name="cat" id="r3">
      <button id="off" disabled>off</button>
      <button id="cancel">取消</button>
      <button id="save">保存</button>
    </section>`;
  backdrop.addEventListener('keydown', keepFocusInComposer);
  document.body.append(backdrop);
  return backdrop;
}

// Shift+Tab as the web view reports it: an unidentified key whose physical
// key is Tab.
function tabKey(shiftKey: boolean): KeyboardEventInit {
  return shiftKey ? { key: 'Unidentified', code: 'Tab', shiftKey } : { key: 'Tab', code: 'Tab', shiftKey };
}

function tab(backdrop: HTMLElement, from: string | null, shiftKey = false) {
  if (from) (document.getElementById(from) as HTMLElement).focus();
  else (document.activeElement as HTMLElement | null)?.blur();
  const event = new KeyboardEvent('keydown', { ...tabKey(shiftKey), cancelable: true, bubbles: true });
  const active = document.activeElement;
  (active && backdrop.contains(active) ? active : backdrop).dispatchEvent(event);
  return { prevented: event.defaultPrevented, focused: document.activeElement?.id ?? null };
}

describe('keepFocusInComposer', () => {
  it.each([
    ['Tab on the last control goes to the first', 'save', false, { prevented: true, focused: 'title' }],
    ['Shift+Tab on the first goes to the last', 'title', true, { prevented: true, focused: 'save' }],
    ['Tab inside the list is left alone', 'title', false, { prevented: false, focused: 'title' }],
    ['Shift+Tab inside the list is left alone', 'save', true, { prevented: false, focused: 'save' }],
    ['Tab from outside the controls goes to the first', null, false, { prevented: true, focused: 'title' }],
    ['Shift+Tab from outside the controls goes to the last', null, true, { prevented: true, focused: 'save' }],
    ['Shift+Tab from the checked radio is left alone', 'r2', true, { prevented: false, focused: 'r2' }],
  ] as Array<[string, string | null, boolean, object]>)('%s', (_, from, shift, expected) => {
    expect(tab(dialog(), from, shift)).toEqual(expected);
  });

  it("keeps the focused radio as the group's stop", () => {
    // r3 is focused, so it is the group's member; Tab from it stays.
    expect(tab(dialog(), 'r3', false)).toEqual({ prevented: false, focused: 'r3' });
  });

  it.each([
    ['Shift+Tab reported as the Tab key', { key: 'Tab', code: 'Tab', shiftKey: true }, true],
    ['Shift+Tab reported as an unidentified Tab key', { key: 'Unidentified', code: 'Tab', shiftKey: true }, true],
    ['another unidentified key', { key: 'Unidentified', code: 'KeyQ', shiftKey: true }, false],
  ] as Array<[string, KeyboardEventInit, boolean]>)('on the first control: %s', (_, init, prevented) => {
    dialog();
    (document.getElementById('title') as HTMLElement).focus();
    const event = new KeyboardEvent('keydown', { ...init, cancelable: true, bubbles: true });
    document.activeElement!.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(prevented);
    expect(document.activeElement?.id).toBe(prevented ? 'save' : 'title');
  });

  it('does nothing for other keys or a dialog without controls', () => {
    dialog();
    (document.getElementById('save') as HTMLElement).focus();
    const enter = new KeyboardEvent('keydown', { key: 'Enter', cancelable: true, bubbles: true });
    document.activeElement!.dispatchEvent(enter);
    expect(enter.defaultPrevented).toBe(false);

    const empty = document.createElement('div');
    empty.innerHTML = '<section role="alertdialog"><p>nothing</p></section>';
    empty.addEventListener('keydown', keepFocusInComposer);
    document.body.append(empty);
    const event = new KeyboardEvent('keydown', { key: 'Tab', cancelable: true });
    empty.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(false);
  });
});

// Dialogs registered as the page registers them: each backdrop carries the
// directive and the backdrop handler. The page behind has its own button.
function backdrop(name: string) {
  return withDirectives(
    h('div', { key: name, class: 'backdrop', onKeydown: keepFocusInComposer }, [
      h('section', { role: 'dialog' }, [
        h('button', { id: `${name}-first` }, 'first'),
        h('input', { id: `${name}-middle` }),
        h('button', { id: `${name}-last` }, 'last'),
      ]),
    ]),
    [[vFocusTrap]],
  );
}

const Page = defineComponent({
  props: { dialogs: { type: Array as () => string[], required: true } },
  setup(props) {
    return () => [h('button', { id: 'behind' }, 'behind'), ...props.dialogs.map(backdrop)];
  },
});

function press(from: string | null, shiftKey = false) {
  if (from) (document.getElementById(from) as HTMLElement).focus();
  else (document.activeElement as HTMLElement | null)?.blur();
  const event = new KeyboardEvent('keydown', { ...tabKey(shiftKey), cancelable: true, bubbles: true });
  (document.activeElement ?? document.body).dispatchEvent(event);
  return { prevented: event.defaultPrevented, focused: document.activeElement?.id || null };
}

describe('vFocusTrap', () => {
  let page: VueWrapper | null = null;
  afterEach(() => {
    page?.unmount();
    page = null;
  });
  const open = (dialogs: string[]) => {
    page = mount(Page, { props: { dialogs }, attachTo: document.body });
  };

  it.each([
    ['Tab from the page behind goes to the first control', 'behind', false, 'one-first'],
    ['Shift+Tab from the page behind goes to the last control', 'behind', true, 'one-last'],
    ['Tab with nothing focused goes to the first control', null, false, 'one-first'],
    ['Shift+Tab with nothing focused goes to the last control', null, true, 'one-last'],
    ['Shift+Tab on the first control goes to the last', 'one-first', true, 'one-last'],
    ['Tab on the last control goes to the first', 'one-last', false, 'one-first'],
  ] as Array<[string, string | null, boolean, string]>)('%s', (_, from, shift, focused) => {
    open(['one']);
    expect(press(from, shift)).toEqual({ prevented: true, focused });
  });

  it('leads the keys into the dialog opened last, also from the one beneath it', () => {
    open(['lower', 'upper']);
    expect(press('lower-middle')).toEqual({ prevented: true, focused: 'upper-first' });
    expect(press('lower-first', true)).toEqual({ prevented: true, focused: 'upper-last' });
    expect(press('behind')).toEqual({ prevented: true, focused: 'upper-first' });
    // Inside the upper dialog the page's own order still applies.
    expect(press('upper-first')).toEqual({ prevented: false, focused: 'upper-first' });
  });

  it('gives the keys back to the dialog beneath once the upper one closes, and to the page after the last', async () => {
    open(['lower', 'upper']);
    await page!.setProps({ dialogs: ['lower'] });
    expect(press('behind')).toEqual({ prevented: true, focused: 'lower-first' });
    expect(press('lower-first', true)).toEqual({ prevented: true, focused: 'lower-last' });
    await page!.setProps({ dialogs: [] });
    expect(press('behind')).toEqual({ prevented: false, focused: 'behind' });
  });
});
