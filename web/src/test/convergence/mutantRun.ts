import { setTransport } from '../../native';
import { startSyncServer } from '../syncDevices';
import { runCrashTrials } from './crashTrials';
import { runScenario, ScenarioFailure, type ScenarioOptions } from './scenario';
import { CI_CRASH_TRIALS, CI_SCENARIOS, CI_STEPS, longScenario } from './suites';

// One run of the mutation check (mutants.ts), bundled from a scratch copy of
// the sources with one fault put in: the CI suite's random scenarios and
// crash trials, or the long run's scenarios up to a number of operations and
// crash trials, each stopping at the first failure. A fault that shows only
// where a host is killed fails the crash trials alone. It prints one line
// "MUTANT-RESULT {json}".
//
//   node run.mjs --ci
//   node run.mjs --long OPERATIONS --seed S

export interface MutantOutcome {
  /** The scenario that failed first, or null when every one passed. */
  caught: { scenario: string; seed: number; step: number; operations: number; check: string } | null;
  scenarios: number;
  operations: number;
}

function option(name: string): string | null {
  const index = process.argv.indexOf(`--${name}`);
  return index < 0 ? null : (process.argv[index + 1] ?? null);
}

async function main(): Promise<void> {
  const server = await startSyncServer();
  const outcome: MutantOutcome = { caught: null, scenarios: 0, operations: 0 };
  const attempt = async (name: string, options: ScenarioOptions) => {
    outcome.scenarios += 1;
    try {
      outcome.operations += (await runScenario(server, options)).operations;
      return false;
    } catch (error) {
      const message = error instanceof Error ? error.message : String(error);
      const step = error instanceof ScenarioFailure ? error.step : -1;
      // The failure's first lines name the check that failed.
      const check = message.split('\n').slice(0, 2).join(' / ').slice(0, 400);
      outcome.caught = { scenario: name, seed: options.seed, step, operations: outcome.operations, check };
      return true;
    }
  };
  const crashTrials = async (seed: number, trials: number) => {
    try {
      await runCrashTrials(server, seed, trials);
    } catch (error) {
      const message = error instanceof Error ? error.message : String(error);
      const check = message.split('\n').slice(0, 2).join(' / ').slice(0, 400);
      // The trial that failed stands for the step.
      const trial = Number(/ trial (\d+) /.exec(message)?.[1] ?? -1);
      outcome.caught = { scenario: `${trials} crash trials`, seed, step: trial, operations: outcome.operations, check };
    }
  };
  try {
    if (process.argv.includes('--ci')) {
      for (const [name, options] of CI_SCENARIOS)
        if (await attempt(name, { ...options, steps: options.steps ?? CI_STEPS })) break;
      if (!outcome.caught) await crashTrials(CI_CRASH_TRIALS.seed, CI_CRASH_TRIALS.trials);
    } else {
      const budget = Number(option('long') ?? 10_000);
      const seed = Number(option('seed') ?? 1);
      for (let n = 0; outcome.operations < budget; n += 1) {
        const options = longScenario(n, seed, 400, true);
        if (await attempt(`long scenario ${n + 1} (${options.mode})`, options)) break;
      }
      // The long run's crash trials take their seed from its own; a few dozen of them here.
      if (!outcome.caught) await crashTrials(seed + 7919, 40);
    }
  } finally {
    await server.close();
    setTransport(null);
  }
  console.log(`MUTANT-RESULT ${JSON.stringify(outcome)}`);
}

await main();
