import type { Ref } from 'vue';

// The focus to give back when a dialog closes: the element that had it when
// the dialog opened, if it is still in the page, else the fallback (the
// add-task button, which is always there).

export interface FocusReturn {
  remember(): void;
  restore(): void;
}

function activeElement(): HTMLElement | null {
  return (globalThis.document?.activeElement as HTMLElement | null) ?? null;
}

export function createFocusReturn(fallback: Ref<HTMLElement | null>): FocusReturn {
  let remembered: HTMLElement | null = null;
  return {
    remember() {
      remembered = activeElement();
    },
    restore() {
      if (remembered && remembered.isConnected) remembered.focus();
      else fallback.value?.focus();
      remembered = null;
    },
  };
}
