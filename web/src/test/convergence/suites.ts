import type { ScenarioOptions } from './scenario';

// The scenarios the CI suite runs and the sequence of scenarios of the long
// run, in one place: the mutation check (mutants.ts) runs exactly these.

export const CI_STEPS = 60;

export const CI_SCENARIOS: [string, Omit<ScenarioOptions, 'steps'> & { steps?: number }][] = [
  ['disjoint fields, exact oracle', { seed: 11, mode: 'disjoint' }],
  ['disjoint fields on a server without sort orders', { seed: 12, mode: 'disjoint', legacy: true }],
  ['overlapping fields with deletions and third writers', { seed: 21, mode: 'overlap' }],
  ['overlapping fields without duplicate detection', { seed: 22, mode: 'overlap', dedup: false }],
  ['disjoint fields with edits made during runs', { seed: 11, mode: 'disjoint', editsDuringRuns: true }],
  ['overlapping fields with edits made during runs', { seed: 3039, mode: 'overlap', editsDuringRuns: true }],
  ['overlapping edits on a few tasks', { seed: 4101, mode: 'overlap', editsDuringRuns: true, tasks: 4, steps: 150 }],
  [
    'overlapping edits on a few tasks without duplicate detection',
    { seed: 4102, mode: 'overlap', editsDuringRuns: true, tasks: 4, steps: 150, dedup: false },
  ],
];

/** The n-th scenario of a long run from its base seed: a third disjoint, now and then legacy or without dedup. */
export function longScenario(n: number, baseSeed: number, steps: number, editsDuringRuns: boolean): ScenarioOptions {
  return {
    seed: baseSeed + n,
    steps,
    mode: n % 3 === 0 ? 'disjoint' : 'overlap',
    legacy: n % 7 === 3,
    dedup: n % 5 !== 4,
    editsDuringRuns,
  };
}
