// Keeps the Tab key inside an open modal dialog of the board. Bound as the
// keydown handler of a dialog's backdrop: the dialog is the element with the
// role dialog or alertdialog inside it. The backdrop also carries the
// directive `vFocusTrap`, which registers it while it is in the page: a Tab
// pressed anywhere else (the focus having been put on the page behind by a
// click, say) is then led into the dialog opened last.
import type { ObjectDirective } from 'vue';

const CONTROLS = 'button, input, textarea';

function focusableControls(dialog: Element): HTMLElement[] {
  const controls = Array.from(dialog.querySelectorAll<HTMLElement>(CONTROLS)).filter(
    (control) => !(control as HTMLButtonElement | HTMLInputElement | HTMLTextAreaElement).disabled,
  );
  // A radio group is one stop: the focused member, else the checked one,
  // else the first.
  const active = dialog.ownerDocument.activeElement;
  const keep = new Map<string, HTMLInputElement>();
  for (const control of controls) {
    if (!(control instanceof HTMLInputElement) || control.type !== 'radio' || !control.name) continue;
    const kept = keep.get(control.name);
    const better =
      !kept || (control === active && kept !== active) || (kept !== active && control.checked && !kept.checked);
    if (better) keep.set(control.name, control);
  }
  return controls.filter(
    (control) =>
      !(control instanceof HTMLInputElement) ||
      control.type !== 'radio' ||
      !control.name ||
      keep.get(control.name) === control,
  );
}

// The web view reports Shift+Tab with the key "Unidentified"; the physical
// key still says Tab.
function isTab(event: KeyboardEvent): boolean {
  return event.key === 'Tab' || (event.key === 'Unidentified' && event.code === 'Tab');
}

/** The registered backdrops in the page, the one opened last at the end. */
const openBackdrops: Element[] = [];

function wrapFocus(event: KeyboardEvent, container: Element): void {
  const dialog = container.querySelector('[role="dialog"], [role="alertdialog"]');
  if (!dialog) return;
  const controls = focusableControls(dialog);
  if (controls.length === 0) return;
  const active = dialog.ownerDocument.activeElement;
  const index = controls.findIndex((control) => control === active);
  const first = controls[0];
  const last = controls[controls.length - 1];
  if (event.shiftKey && index <= 0) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (index === -1 || index === controls.length - 1)) {
    event.preventDefault();
    first.focus();
  }
}

export function keepFocusInComposer(event: KeyboardEvent): void {
  if (!isTab(event)) return;
  const container = event.currentTarget as Element | null;
  if (!container) return;
  // A dialog with another one open above it leaves the key to that one.
  if (openBackdrops.includes(container) && openBackdrops.at(-1) !== container) return;
  wrapFocus(event, container);
}

// A Tab that no backdrop handled: the focus is outside the dialog on top.
function onDocumentKeydown(event: KeyboardEvent): void {
  const top = openBackdrops.at(-1);
  if (!isTab(event) || event.defaultPrevented || !top) return;
  if (event.target instanceof Node && top.contains(event.target)) return;
  wrapFocus(event, top);
}

/** Registers a modal dialog's backdrop for as long as it is in the page. */
export const vFocusTrap: ObjectDirective<Element> = {
  mounted(backdrop) {
    if (openBackdrops.length === 0) backdrop.ownerDocument.addEventListener('keydown', onDocumentKeydown);
    openBackdrops.push(backdrop);
  },
  unmounted(backdrop) {
    const index = openBackdrops.indexOf(backdrop);
    if (index !== -1) openBackdrops.splice(index, 1);
    if (openBackdrops.length === 0) backdrop.ownerDocument.removeEventListener('keydown', onDocumentKeydown);
  },
};

/**
 * The keydown handler of a modal dialog's backdrop: Escape answers as the
 * dialog's cancel does (and goes no further, so that a dialog beneath stays
 * open), Tab stays inside the dialog.
 */
export function dialogKeydown(onEscape: () => unknown): (event: KeyboardEvent) => void {
  return (event) => {
    if (event.key === 'Escape') {
      event.stopPropagation();
      void onEscape();
    } else {
      keepFocusInComposer(event);
    }
  };
}
