// Edge docking: a window left at the left, right or top edge of its monitor's
// work area slides out of view until a thin strip is left, and slides back
// when the pointer touches the strip or the native side brings the window
// back. The 150 ms poll of the shell state drives it; no pointer event of the
// page takes part.
//
// States: Off (docking false) → Waiting for the pointer (awaitPointerEntry)
// → Watching → Collapsing (expandedPosition set, slide running) → Collapsed
// (expandedPosition set) → Revealed (revealZone set) → Watching.

import type { Ref } from 'vue';
import type { WindowDefinition } from '../appConfig';
import { errorText, type WindowHandle } from '../native';
import {
  dockTarget,
  inRevealZone,
  meetsMinimumSize,
  pointInWindow,
  type Position,
  type Rect,
  type Size,
} from './geometry';
import type { QueueWindowOperation, WindowOperations } from './windowOperations';

export interface DockingFields {
  /** Set from the start of a collapse until the window is back: where it slides back to. */
  expandedPosition: Position | null;
  /** After the pointer brought the window back: no collapse while it stays in the box spanning both. */
  revealZone: { expanded: Position; collapsed: Position } | null;
  /** No collapse until the pointer has been inside the window once. */
  awaitPointerEntry: boolean;
  /** A dock step, a reopen step or a docking switch is running; at most one at a time. */
  geometryBusy: boolean;
  /** The dock button was pressed while busy; the switch runs when the busy activity ends. */
  dockTogglePending: boolean;
  /** "reopen-requested" arrived and is not handled yet. */
  reopenPending: boolean;
}

export interface DockingDeps {
  win: WindowHandle;
  queue: QueueWindowOperation;
  ops: WindowOperations;
  definition: WindowDefinition;
  docking: Ref<boolean>;
  dockButtonBusy: Ref<boolean>;
  error: Ref<string>;
  action: (op: () => Promise<void>) => Promise<void>;
  saveWindowSettings: () => void;
  lastGeometry: () => Rect | null;
  applyWindowGeometry: (saved: Rect) => Promise<void>;
}

export interface Docking {
  fields: DockingFields;
  dockStep(): Promise<void>;
  reopenStep(): Promise<void>;
  /** One step of the poll: the reopen step when one is pending, then the dock step. */
  windowPollStep(): Promise<void>;
  toggleDock(): void;
  isCollapsed(): boolean;
}

export function createDocking(deps: DockingDeps): Docking {
  const { win, queue, ops, docking, dockButtonBusy, error } = deps;
  const fields: DockingFields = {
    expandedPosition: null,
    revealZone: null,
    awaitPointerEntry: false,
    geometryBusy: false,
    dockTogglePending: false,
    reopenPending: false,
  };

  function endGeometryBusy(): void {
    fields.geometryBusy = false;
    if (fields.dockTogglePending) {
      fields.dockTogglePending = false;
      void switchDocking();
    }
  }

  async function pointerInside(position: Position, size: Size): Promise<boolean> {
    try {
      return pointInWindow(await queue(() => win.cursorPosition()), position, size);
    } catch {
      return false; // a failed read inside a slide lets the slide go on
    }
  }

  // Returns after deciding; window failures propagate to dockStep.
  async function checkEdges(): Promise<void> {
    if (await queue(() => win.isMinimized())) return;
    const position = await queue(() => win.outerPosition());
    const size = await queue(() => win.outerSize());
    let pointer: Position;
    try {
      pointer = await queue(() => win.cursorPosition());
    } catch {
      return; // tried again at the next step
    }
    const inside = pointInWindow(pointer, position, size);

    if (fields.awaitPointerEntry) {
      if (inside) fields.awaitPointerEntry = false;
      return;
    }

    if (fields.expandedPosition) {
      if (inside) {
        const expanded = fields.expandedPosition;
        await ops.animateWindowMove(position, expanded);
        fields.revealZone = { expanded, collapsed: position };
        fields.expandedPosition = null;
      }
      return;
    }

    if (fields.revealZone) {
      if (inRevealZone(pointer, fields.revealZone.expanded, fields.revealZone.collapsed, size)) return;
      fields.revealZone = null;
    }

    const monitor = await queue(() => win.currentMonitor());
    if (!monitor || inside) return;
    const target = dockTarget(position, size, monitor.workArea, monitor.scaleFactor);
    if (!target) return;

    fields.expandedPosition = position;
    const stoppedAt = await ops.animateWindowMove(position, target, (frame) => pointerInside(frame, size));
    if (stoppedAt) {
      await ops.animateWindowMove(stoppedAt, position);
      fields.revealZone = { expanded: position, collapsed: stoppedAt };
      fields.expandedPosition = null;
    }
  }

  async function dockStep(): Promise<void> {
    if (fields.geometryBusy || !docking.value) return;
    fields.geometryBusy = true;
    try {
      await checkEdges();
    } catch (failure) {
      // Put a collapsed window straight back; if even that fails, docking
      // stays on so the pointer can still bring the window out.
      const expanded = fields.expandedPosition;
      if (expanded) {
        try {
          await queue(() => win.setPosition(expanded));
          fields.expandedPosition = null;
        } catch {
          // the window stays collapsed
        }
      }
      docking.value = fields.expandedPosition !== null;
      error.value = `贴边检测失败：${errorText(failure)}。请重试或关闭贴边。`;
    } finally {
      endGeometryBusy();
    }
  }

  async function reopenStep(): Promise<void> {
    fields.reopenPending = false;
    fields.geometryBusy = true;
    try {
      const expanded = fields.expandedPosition;
      if (expanded) {
        const from = await queue(() => win.outerPosition());
        await ops.animateWindowMove(from, expanded);
        fields.expandedPosition = null;
        fields.awaitPointerEntry = true;
      }
      // A window brought back below the minimum size is placed again.
      const replaceAt = await queue(async (): Promise<Rect | null> => {
        if (await win.isMinimized()) return null;
        const size = await win.outerSize();
        if (meetsMinimumSize(size, deps.definition, await win.scaleFactor())) return null;
        return deps.lastGeometry() ?? { ...(await win.outerPosition()), width: 0, height: 0 };
      });
      if (replaceAt) {
        await deps.applyWindowGeometry(replaceAt);
        deps.saveWindowSettings();
        fields.awaitPointerEntry = docking.value;
      }
    } catch (failure) {
      error.value = `无法恢复窗口：${errorText(failure)}`;
    } finally {
      endGeometryBusy();
    }
  }

  async function windowPollStep(): Promise<void> {
    if (fields.reopenPending && !fields.geometryBusy) await reopenStep();
    await dockStep();
  }

  async function switchDocking(): Promise<void> {
    fields.geometryBusy = true;
    try {
      await deps.action(async () => {
        const expanded = fields.expandedPosition;
        if (docking.value && expanded) {
          const from = await queue(() => win.outerPosition());
          await ops.animateWindowMove(from, expanded);
          fields.expandedPosition = null;
        }
        docking.value = !docking.value;
        fields.revealZone = null;
        deps.saveWindowSettings();
        fields.awaitPointerEntry = false;
      });
    } finally {
      fields.geometryBusy = false;
      dockButtonBusy.value = false;
    }
  }

  // Only the user's own toggle disables the dock button; the background
  // steps leave it alone.
  function toggleDock(): void {
    if (dockButtonBusy.value) return;
    dockButtonBusy.value = true;
    if (fields.geometryBusy) {
      fields.dockTogglePending = true;
      return;
    }
    void switchDocking();
  }

  return {
    fields,
    dockStep,
    reopenStep,
    windowPollStep,
    toggleDock,
    isCollapsed: () => fields.expandedPosition !== null,
  };
}
