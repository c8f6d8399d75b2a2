import { afterEach, describe, expect, it } from 'vitest';
import { keepFocusInComposer } from './focusTrap';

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

function tab(backdrop: HTMLElement, from: string | null, shiftKey = false) {
  if (from) (document.getElementById(from) as HTMLElement).focus();
  else (document.activeElement as HTMLElement | null)?.blur();
  const event = new KeyboardEvent('keydown', { key: 'Tab', shiftKey, cancelable: true, bubbles: true });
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
