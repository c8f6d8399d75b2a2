// @vitest-environment node
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { setTransport } from '../../native';
import { nativeSyncAvailable, startSyncServer, syncServerAvailable, type TestServer } from '../syncDevices';
import { testHostProgram } from '../testHost';
import { runCrashTrials } from './crashTrials';
import { runScenario } from './scenario';
import { CI_CRASH_TRIALS, CI_SCENARIOS, CI_STEPS } from './suites';

// Two devices of one account edit at random against the loopback test
// server, which misbehaves now and then; the invariants hold after every
// command and run, and at the end both devices and the server agree with no
// edit lost. A failure names the seed and the step; the long run
// (scripts/convergence-long.sh) takes more seeds and steps.

const runnable = !!testHostProgram() && syncServerAvailable() && (await nativeSyncAvailable());
if (!runnable)
  console.warn(
    'Skipping the convergence runs: they need norvel-test-host with the account and sync commands, and tests/server.',
  );

describe.skipIf(!runnable)('two devices converge', () => {
  let server: TestServer;
  beforeAll(async () => {
    server = await startSyncServer();
  });
  afterAll(async () => {
    await server.close();
    setTransport(null);
  });

  // The runs on a few tasks go in a file of their own, so that the two run side by side.
  it.each(CI_SCENARIOS.filter(([, options]) => options.tasks === undefined))(
    '%s',
    async (_name, options) => {
      const figures = await runScenario(server, { ...options, steps: options.steps ?? CI_STEPS });
      console.log(`seed ${options.seed}: ${JSON.stringify(figures)}`);
      expect(figures.syncRuns).toBeGreaterThan(0);
    },
    300_000,
  );

  it('a device killed during an import, a sync run or a clear loses nothing and gets to the end after a restart', async () => {
    const figures = await runCrashTrials(server, CI_CRASH_TRIALS.seed, CI_CRASH_TRIALS.trials);
    console.log(`crash trials: ${JSON.stringify(figures)}`);
    const inside = Object.values(figures.interrupted).reduce((sum, n) => sum + n, 0);
    const first = Object.values(figures.completed).reduce((sum, n) => sum + n, 0);
    expect(inside + first).toBe(CI_CRASH_TRIALS.trials);
    expect(figures.kills).toBeGreaterThanOrEqual(inside);
    // Sync runs are killed at a counted request to the host, not after a delay: some land inside the run.
    expect(figures.interrupted.sync).toBeGreaterThan(0);
    // Runs that repeat a push whose reply was lost are killed between their native commands.
    expect(figures.interrupted.repeat).toBeGreaterThan(0);
    expect(figures.between).toBeGreaterThanOrEqual(figures.interrupted.repeat);
  }, 300_000);
});
