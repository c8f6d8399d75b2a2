import { reactive } from 'vue';

// The rows that a long list must keep drawn wherever the list is scrolled:
// the row whose handle holds the pointer (removing it would end its drag)
// and the row that last had the keyboard focus. The latter stays pinned
// while the focus is in a dialog opened from it, so that the focus can go
// back to the same control; and when its task moves to another list (a mark
// toggled in a quadrant), that list draws it at once so the focus can follow.

const ROW_SELECTOR = 'article[data-task-id]';

function rowTaskId(target: EventTarget | null): string | null {
  const element = target instanceof Element ? target : null;
  return element?.closest(ROW_SELECTOR)?.getAttribute('data-task-id') ?? null;
}

export function useRowPins() {
  const pins = reactive({ held: null as string | null, focused: null as string | null });
  let heldPointer: number | null = null;

  // Listened to in the capture phase: a handle's press goes no further than the handle.
  function onPointerDown(event: PointerEvent): void {
    const target = event.target instanceof Element ? event.target : null;
    if (!target?.closest('.drag-handle') || heldPointer !== null) return;
    const taskId = rowTaskId(target);
    if (taskId === null) return;
    heldPointer = event.pointerId;
    pins.held = taskId;
  }

  // Listened to as the event bubbles, after the row has ended its gesture:
  // between two listeners the page redraws, and a row no longer pinned
  // would be taken away, its drag ended, before it could drop.
  function onPointerEnd(event: PointerEvent): void {
    if (event.pointerId !== heldPointer) return;
    heldPointer = null;
    pins.held = null;
  }

  function onFocusIn(event: FocusEvent): void {
    pins.focused = rowTaskId(event.target);
  }

  return { pins, onPointerDown, onPointerEnd, onFocusIn };
}
