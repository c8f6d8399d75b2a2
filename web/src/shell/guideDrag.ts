import { computed, onBeforeUnmount, onMounted, ref, type Ref } from 'vue';

// Moving the welcome guide by its heading bar with the primary pointer
// button. The guide stays inside its container (the backdrop over the
// window); when the pointer goes on past an edge the guide stops there and
// the two part company. A resize of the window puts the guide back in the
// centre, where the backdrop places it.

export interface GuideDrag {
  /** The CSS transform that moves the guide by the offset. */
  style: Readonly<Ref<{ transform: string }>>;
  offset: Readonly<Ref<{ x: number; y: number }>>;
  onPointerDown(event: PointerEvent): void;
  onPointerMove(event: PointerEvent): void;
  /** Release, cancel or lost capture of the pointer. */
  onPointerEnd(event: PointerEvent): void;
}

function limit(step: number, low: number, high: number): number {
  return Math.min(Math.max(step, low), high);
}

export function useGuideDrag(guide: Ref<HTMLElement | null>): GuideDrag {
  const offset = ref({ x: 0, y: 0 });
  let drag: { pointerId: number; x: number; y: number } | null = null;

  function onPointerDown(event: PointerEvent): void {
    if (event.button !== 0) return;
    drag = { pointerId: event.pointerId, x: event.clientX, y: event.clientY };
    try {
      (event.currentTarget as Element | null)?.setPointerCapture(event.pointerId);
    } catch {
      // A pointer that is gone already cannot be captured; its moves still count.
    }
  }

  function onPointerMove(event: PointerEvent): void {
    const element = guide.value;
    const container = element?.parentElement;
    if (!drag || event.pointerId !== drag.pointerId || !element || !container) return;
    const box = element.getBoundingClientRect();
    const area = container.getBoundingClientRect();
    const dx = limit(event.clientX - drag.x, area.left - box.left, area.right - box.right);
    const dy = limit(event.clientY - drag.y, area.top - box.top, area.bottom - box.bottom);
    offset.value = { x: offset.value.x + dx, y: offset.value.y + dy };
    drag.x = event.clientX;
    drag.y = event.clientY;
  }

  function onPointerEnd(event: PointerEvent): void {
    if (drag && event.pointerId === drag.pointerId) drag = null;
  }

  function onResize(): void {
    offset.value = { x: 0, y: 0 };
    drag = null;
  }

  onMounted(() => window.addEventListener('resize', onResize));
  onBeforeUnmount(() => window.removeEventListener('resize', onResize));

  const style = computed(() => ({ transform: `translate(${offset.value.x}px, ${offset.value.y}px)` }));
  return { style, offset, onPointerDown, onPointerMove, onPointerEnd };
}
