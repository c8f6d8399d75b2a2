import type { ScenarioOptions } from './scenario';

// The scenarios the CI suite runs and the sequence of scenarios of the long
// run, in one place: the mutation check (mutants.ts) runs exactly these.
// The server's settings (sort orders kept or not, repeated operations
// detected or not) are spread over the scenarios so that each combination
// meets both modes and edits made during runs in more than one scenario.

export const CI_STEPS = 60;

/** Two tasks on a server that keeps no sort orders and detects no repeated push, subtasks often taken back. */
const TAKEN_BACK = {
  mode: 'overlap',
  editsDuringRuns: true,
  tasks: 2,
  steps: 200,
  defer: 0.8,
  dedup: false,
  legacy: true,
  takesBack: true,
} as const;

export const CI_SCENARIOS: [string, Omit<ScenarioOptions, 'steps'> & { steps?: number }][] = [
  ['disjoint fields, exact oracle', { seed: 11, mode: 'disjoint' }],
  [
    'disjoint fields on a server without sort orders or duplicate detection',
    { seed: 12, mode: 'disjoint', legacy: true, dedup: false },
  ],
  [
    'overlapping fields with deletions and third writers on a server without sort orders',
    { seed: 21, mode: 'overlap', legacy: true },
  ],
  ['overlapping fields without duplicate detection', { seed: 22, mode: 'overlap', dedup: false }],
  ['disjoint fields with edits made during runs', { seed: 11, mode: 'disjoint', editsDuringRuns: true }],
  ['overlapping fields with edits made during runs', { seed: 3039, mode: 'overlap', editsDuringRuns: true }],
  [
    'disjoint edits on a few tasks on a server without sort orders',
    { seed: 4201, mode: 'disjoint', editsDuringRuns: true, tasks: 3, steps: 200, legacy: true },
  ],
  [
    'overlapping edits on a few tasks',
    { seed: 4101, mode: 'overlap', editsDuringRuns: true, tasks: 4, steps: 200, defer: 0.8 },
  ],
  [
    'overlapping edits on a few tasks without sort orders or duplicate detection',
    {
      seed: 4102,
      mode: 'overlap',
      editsDuringRuns: true,
      tasks: 4,
      steps: 200,
      defer: 0.8,
      dedup: false,
      legacy: true,
    },
  ],
  [
    'overlapping edits on three tasks',
    { seed: 4103, mode: 'overlap', editsDuringRuns: true, tasks: 3, steps: 200, defer: 0.8 },
  ],
  [
    'overlapping edits on two tasks, a subtask deleted in conflict coming back',
    { seed: 4404, mode: 'overlap', editsDuringRuns: true, tasks: 2, steps: 200, defer: 0.8, returns: true },
  ],
  [
    'overlapping edits on two tasks without duplicate detection',
    { seed: 4105, mode: 'overlap', editsDuringRuns: true, tasks: 2, steps: 200, defer: 0.8, dedup: false },
  ],
  [
    'edits between push and pull on two tasks',
    { seed: 4106, mode: 'overlap', editsDuringRuns: true, tasks: 2, steps: 200, defer: 0.5, pushEdits: 0.4 },
  ],
  [
    'edits between push and pull on three tasks on a server without sort orders',
    {
      seed: 4107,
      mode: 'overlap',
      editsDuringRuns: true,
      tasks: 3,
      steps: 200,
      defer: 0.5,
      pushEdits: 0.4,
      legacy: true,
    },
  ],
  [
    'edits between push and pull on two tasks, again',
    { seed: 4108, mode: 'overlap', editsDuringRuns: true, tasks: 2, steps: 200, defer: 0.5, pushEdits: 0.4 },
  ],
  [
    'subtasks taken back around lost replies on two tasks, without sort orders or duplicate detection',
    { ...TAKEN_BACK, seed: 9000 },
  ],
  [
    'subtasks taken back around lost replies on two tasks, without sort orders or duplicate detection, again',
    { ...TAKEN_BACK, seed: 9001 },
  ],
];

/** The crash trials the CI suite runs, which the mutation check runs too. */
export const CI_CRASH_TRIALS = { seed: 31, trials: 20 };

/**
 * The n-th scenario of a long run from its base seed: a third disjoint; the
 * server's two settings go through their four combinations every four
 * scenarios, and with the mode every twelve.
 */
export function longScenario(n: number, baseSeed: number, steps: number, editsDuringRuns: boolean): ScenarioOptions {
  return {
    seed: baseSeed + n,
    steps,
    mode: n % 3 === 0 ? 'disjoint' : 'overlap',
    legacy: n % 2 === 1,
    dedup: n % 4 < 2,
    // Without duplicate detection, subtasks are taken back around lost replies.
    takesBack: n % 4 >= 2,
    editsDuringRuns,
  };
}
