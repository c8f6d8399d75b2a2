import { setTransport } from '../../native';
import { startSyncServer } from '../syncDevices';
import { runCrashTrials } from './crashTrials';
import { runScenario, type ScenarioFigures, type ScenarioMode } from './scenario';
import { longScenario } from './suites';

// The long convergence run (scripts/convergence-long.sh): random scenarios of
// both modes until the operations reach the target, then the crash trials.
// Every failure is printed with its seed and step and the run goes on; the
// figures come at the end and the exit status says whether anything failed.
//
//   node long.mjs [--operations N] [--crash-trials N] [--steps N] [--seed S]
//   node long.mjs --seed S --mode overlap|disjoint [--legacy] [--no-dedup] [--edits-during-runs] [--takes-back] [--steps N]
// The second form repeats one scenario that failed, from its seed and flags.

function option(name: string, fallback: number): number {
  const index = process.argv.indexOf(`--${name}`);
  if (index < 0) return fallback;
  const value = Number(process.argv[index + 1]);
  if (!Number.isFinite(value)) throw new Error(`--${name} needs a number`);
  return value;
}

function text(name: string): string | null {
  const index = process.argv.indexOf(`--${name}`);
  return index < 0 ? null : (process.argv[index + 1] ?? null);
}

async function repeatOne(): Promise<void> {
  const mode = text('mode') as ScenarioMode;
  if (mode !== 'overlap' && mode !== 'disjoint') throw new Error('--mode is overlap or disjoint');
  const options = {
    seed: option('seed', 1),
    steps: option('steps', 400),
    mode,
    legacy: process.argv.includes('--legacy'),
    dedup: !process.argv.includes('--no-dedup'),
    editsDuringRuns: process.argv.includes('--edits-during-runs'),
    takesBack: process.argv.includes('--takes-back'),
  };
  const server = await startSyncServer();
  try {
    console.log(`scenario ${JSON.stringify(options)}: ${JSON.stringify(await runScenario(server, options))}`);
  } catch (error) {
    console.log(`FAILED ${error instanceof Error ? error.message : String(error)}`);
    process.exitCode = 1;
  } finally {
    await server.close();
    setTransport(null);
  }
}

async function main(): Promise<void> {
  const targetOperations = option('operations', 10_000);
  const crashTrials = option('crash-trials', 200);
  const steps = option('steps', 400);
  const baseSeed = option('seed', Date.now() % 1_000_000_000);
  const editsDuringRuns = !process.argv.includes('--no-edits-during-runs');
  console.log(
    `convergence: seed ${baseSeed}, ${targetOperations} operations in runs of ${steps} steps, ${crashTrials} crash trials`,
  );

  const server = await startSyncServer();
  const totals: ScenarioFigures & { scenarios: number; maxRounds: number } = {
    scenarios: 0,
    operations: 0,
    refusedEdits: 0,
    syncRuns: 0,
    failedRuns: 0,
    conflicts: 0,
    resolutions: 0,
    deferredResolutions: 0,
    faults: 0,
    convergenceRounds: 0,
    editsInsideWrites: 0,
    refusedWrites: 0,
    refusedResolutions: 0,
    thirdWrites: 0,
    keysChecked: 0,
    plainTicks: 0,
    editsBetweenReads: 0,
    subtasksChangedInConflict: 0,
    placesChecked: 0,
    maxRounds: 0,
  };
  const failures: string[] = [];
  const started = performance.now();
  try {
    for (let n = 0; totals.operations < targetOperations; n += 1) {
      const options = longScenario(n, baseSeed, steps, editsDuringRuns);
      const seed = options.seed;
      try {
        const figures = await runScenario(server, options);
        totals.scenarios += 1;
        for (const key of Object.keys(figures) as (keyof ScenarioFigures)[]) totals[key] += figures[key];
        totals.maxRounds = Math.max(totals.maxRounds, figures.convergenceRounds);
        console.log(`scenario ${seed} ${JSON.stringify(options)}: ${JSON.stringify(figures)}`);
      } catch (error) {
        totals.scenarios += 1;
        totals.operations += steps / 2; // a failed run still counts towards the length
        failures.push(error instanceof Error ? error.message : String(error));
        console.log(`FAILED ${failures[failures.length - 1]}`);
      }
    }

    let kills = 0;
    const crashSeed = baseSeed + 7919;
    let crashFigures = null;
    try {
      crashFigures = await runCrashTrials(server, crashSeed, crashTrials);
      kills = crashFigures.kills;
    } catch (error) {
      failures.push(error instanceof Error ? error.message : String(error));
      console.log(`FAILED ${failures[failures.length - 1]}`);
    }

    const seconds = (performance.now() - started) / 1000;
    console.log('');
    console.log('figures');
    console.log(`  scenarios            ${totals.scenarios}`);
    console.log(`  operations           ${totals.operations} (refused by the database: ${totals.refusedEdits})`);
    console.log(`  sync runs            ${totals.syncRuns} (failed as injected or stopped: ${totals.failedRuns})`);
    console.log(
      `  conflicts            ${totals.conflicts} (resolutions ${totals.resolutions}, deferred ${totals.deferredResolutions})`,
    );
    console.log(
      `  faults injected      ${totals.faults} (third writer's writes that reached the server: ${totals.thirdWrites})`,
    );
    console.log(
      `  edits inside writes  ${totals.editsInsideWrites} (native writes refused because of them: ${totals.refusedWrites}, resolutions among them: ${totals.refusedResolutions})`,
    );
    console.log(`  keys checked         ${totals.keysChecked} (every one against what its writers had seen)`);
    console.log(
      `  met on purpose       ${totals.plainTicks} ticks of tasks without subtasks, ${totals.subtasksChangedInConflict} subtasks changed while their conflict was open, ${totals.editsBetweenReads} edits between a resolution's reads`,
    );
    console.log(`  local places checked ${totals.placesChecked} (against a server without sort orders)`);
    console.log(
      `  convergence rounds   ${totals.convergenceRounds} in all, at most ${totals.maxRounds} in one scenario`,
    );
    console.log(`  crash trials         ${crashFigures?.trials ?? 0}, hosts killed ${kills}`);
    if (crashFigures) {
      const sum = (counts: Record<string, number>) => Object.values(counts).reduce((total, n) => total + n, 0);
      console.log(
        `    killed inside the work   ${sum(crashFigures.interrupted)} ${JSON.stringify(crashFigures.interrupted)}`,
      );
      console.log(
        `    work finished first      ${sum(crashFigures.completed)} ${JSON.stringify(crashFigures.completed)}`,
      );
      console.log(
        `    between native commands  ${crashFigures.between} (kills of sync runs, the command before answered)`,
      );
    }
    console.log(`  failures             ${failures.length}`);
    console.log(`  seconds              ${seconds.toFixed(0)}`);
    for (const failure of failures) console.log(`\n${failure}`);
    process.exitCode = failures.length > 0 ? 1 : 0;
  } finally {
    await server.close();
    setTransport(null);
  }
}

await (text('mode') ? repeatOne() : main());
