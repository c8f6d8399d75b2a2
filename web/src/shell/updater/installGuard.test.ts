import { describe, expect, it } from 'vitest';
import { createInstallGuard, INSTALL_GUARD_TEXTS, type InstallGuardState } from './installGuard';

// A workspace whose save queue flushes to `unsaved` writes left over; the
// space-switch guard behaves as the workspace's does.
function workspace(overrides: Partial<InstallGuardState> & { unsaved?: number } = {}) {
  const state = {
    tokenChecked: true,
    spaceBusy: false,
    syncing: false,
    ready: true,
    creatingTask: null as unknown,
    creatingSaving: false,
    saveError: '',
    switchingSpace: false,
    flushed: 0,
    async beginSpaceSwitch() {
      if (state.switchingSpace) throw new Error('正在切换数据空间');
      state.switchingSpace = true;
      state.flushed += 1;
      await Promise.resolve();
      if ((overrides.unsaved ?? 0) > 0) {
        state.switchingSpace = false;
        throw new Error('仍有修改未保存成功，请先重试保存');
      }
    },
    endSpaceSwitch() {
      state.switchingSpace = false;
    },
    ...overrides,
  };
  return state;
}

describe('installGuard', () => {
  it.each([
    { name: 'sign-in restore running', state: { tokenChecked: false }, text: INSTALL_GUARD_TEXTS.busy, flushed: 0 },
    { name: 'space work running', state: { spaceBusy: true }, text: INSTALL_GUARD_TEXTS.busy, flushed: 0 },
    { name: 'sync running', state: { syncing: true }, text: INSTALL_GUARD_TEXTS.busy, flushed: 0 },
    { name: 'database not ready', state: { ready: false }, text: INSTALL_GUARD_TEXTS.notReady, flushed: 0 },
    { name: 'composer open', state: { creatingTask: {} }, text: INSTALL_GUARD_TEXTS.composerOpen, flushed: 0 },
    { name: 'composer saving', state: { creatingSaving: true }, text: INSTALL_GUARD_TEXTS.composerOpen, flushed: 0 },
    {
      name: 'writes left after the flush',
      state: { unsaved: 1 },
      text: '仍有修改未保存成功，请先重试保存',
      flushed: 1,
    },
    {
      name: 'an earlier save failed',
      state: { saveError: '保存失败' },
      text: INSTALL_GUARD_TEXTS.saveFailed,
      flushed: 1,
    },
  ])('refuses: $name', async ({ state, text, flushed }) => {
    const ws = workspace(state);
    const refusal = await createInstallGuard(ws)().catch((e: unknown) => e);
    expect(refusal).toBeInstanceOf(Error);
    expect((refusal as Error).message).toBe(text);
    expect(ws.flushed).toBe(flushed);
    expect(ws.switchingSpace).toBe(false);
  });

  it('holds the space-switch guard until released', async () => {
    const ws = workspace();
    const release = await createInstallGuard(ws)();
    expect(ws.switchingSpace).toBe(true);
    release();
    expect(ws.switchingSpace).toBe(false);
  });
});
