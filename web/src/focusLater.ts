import { nextTick, toValue, type MaybeRefOrGetter } from 'vue';

/**
 * Focuses an element once the current change has been drawn: a dialog's
 * button exists only after the render that opens the dialog.
 */
export async function focusLater(target: MaybeRefOrGetter<HTMLElement | null | undefined>): Promise<void> {
  await nextTick();
  toValue(target)?.focus();
}
