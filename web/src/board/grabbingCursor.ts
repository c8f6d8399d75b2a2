import { computed, inject, provide, ref, type ComputedRef, type InjectionKey } from 'vue';

// While a task row holds the pointer, the whole window panel shows the
// grabbing cursor. The workspace view owns the flag; each row reports
// whether it holds the pointer.

interface GrabbingCursor {
  hold(): () => void;
}

const grabbingCursorKey: InjectionKey<GrabbingCursor> = Symbol('grabbingCursor');

/** Called by the workspace view: true while any row holds the pointer. */
export function provideGrabbingCursor(): ComputedRef<boolean> {
  const holders = ref(0);
  provide(grabbingCursorKey, {
    hold() {
      holders.value += 1;
      let held = true;
      return () => {
        if (held) holders.value -= 1;
        held = false;
      };
    },
  });
  return computed(() => holders.value > 0);
}

/** Called by a row: a switch that it turns on while it holds the pointer (and off when it goes). */
export function useGrabbingCursor(): (holding: boolean) => void {
  const cursor = inject(grabbingCursorKey, null);
  let release: (() => void) | null = null;
  return (holding) => {
    if (holding && !release) release = cursor?.hold() ?? (() => undefined);
    if (!holding && release) {
      release();
      release = null;
    }
  };
}
