// @vitest-environment node
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { setTransport } from '../../native';
import { nativeSyncAvailable, startSyncServer, syncServerAvailable, type TestServer } from '../syncDevices';
import { testHostProgram } from '../testHost';
import { runCrashTrials } from './crashTrials';
import { runScenario, type ScenarioOptions } from './scenario';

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

const STEPS = 60;

describe.skipIf(!runnable)('two devices converge', () => {
  let server: TestServer;
  beforeAll(async () => {
    server = await startSyncServer();
  });
  afterAll(async () => {
    await server.close();
    setTransport(null);
  });

  const runs: [string, Omit<ScenarioOptions, 'steps'>][] = [
    ['disjoint fields, exact oracle', { seed: 11, mode: 'disjoint' }],
    ['disjoint fields on a server without sort orders', { seed: 12, mode: 'disjoint', legacy: true }],
    ['overlapping fields with deletions and third writers', { seed: 21, mode: 'overlap' }],
    ['overlapping fields without duplicate detection', { seed: 22, mode: 'overlap', dedup: false }],
    ['disjoint fields with edits made during runs', { seed: 11, mode: 'disjoint', editsDuringRuns: true }],
    ['overlapping fields with edits made during runs', { seed: 3039, mode: 'overlap', editsDuringRuns: true }],
  ];
  it.each(runs)(
    '%s',
    async (_name, options) => {
      const figures = await runScenario(server, { ...options, steps: STEPS });
      console.log(`seed ${options.seed}: ${JSON.stringify(figures)}`);
      expect(figures.syncRuns).toBeGreaterThan(0);
    },
    300_000,
  );

  it('a device killed during an import, a sync run or a clear loses nothing and gets to the end after a restart', async () => {
    const figures = await runCrashTrials(server, 31, 20);
    console.log(`crash trials: ${JSON.stringify(figures)}`);
    expect(figures.kills).toBe(20);
  }, 300_000);
});
