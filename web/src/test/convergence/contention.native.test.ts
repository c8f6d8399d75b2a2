// @vitest-environment node
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { setTransport } from '../../native';
import { nativeSyncAvailable, startSyncServer, syncServerAvailable, type TestServer } from '../syncDevices';
import { testHostProgram } from '../testHost';
import { runScenario } from './scenario';
import { CI_SCENARIOS, CI_STEPS } from './suites';

// The CI suite's convergence runs on a few tasks: both devices edit the same
// tasks most of the time, conflicts are often left open while the task is
// edited further, and runs are edited between their push and their pull.

const runnable = !!testHostProgram() && syncServerAvailable() && (await nativeSyncAvailable());
if (!runnable)
  console.warn(
    'Skipping the contended convergence runs: they need norvel-test-host with the sync commands, and tests/server.',
  );

describe.skipIf(!runnable)('two devices converge on a few tasks', () => {
  let server: TestServer;
  beforeAll(async () => {
    server = await startSyncServer();
  });
  afterAll(async () => {
    await server.close();
    setTransport(null);
  });

  it.each(CI_SCENARIOS.filter(([, options]) => options.tasks !== undefined))(
    '%s',
    async (_name, options) => {
      const figures = await runScenario(server, { ...options, steps: options.steps ?? CI_STEPS });
      console.log(`seed ${options.seed}: ${JSON.stringify(figures)}`);
      expect(figures.syncRuns).toBeGreaterThan(0);
    },
    300_000,
  );
});
