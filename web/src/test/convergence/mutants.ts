import { spawn } from 'node:child_process';
import { cpus, tmpdir } from 'node:os';
import { cp, mkdtemp, readFile, rm, symlink, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import type { MutantOutcome } from './mutantRun';

// The mutation check of the convergence harness (scripts/convergence-mutants.sh):
// each fault below is put into a scratch copy of the page's sources, never
// into the working tree, and the harness runs against it; the table says
// whether the CI suite's random scenarios and crash trials failed (and at
// which step or trial) and whether the long run's did. Every fault must fail
// the CI column, unless it is marked equivalent with the reason it cannot fail.
//
//   node mutants.mjs --web DIR [--quick|--check] [--only NAME]... [--jobs N] [--long-operations N] [--seed S]
// --quick runs the CI column only; --check only puts each fault in and
// builds it (the sources it names must still be there), which CI runs.

export interface Mutant {
  name: string;
  /** Path below web/src. */
  file: string;
  /** Text that occurs exactly once in the file, and what it becomes. */
  find: string;
  replace: string;
  /** Why the fault cannot change what any run does, for a fault that is kept to show so. */
  equivalent?: string;
}

// The push loop's call that stores a conflict met by a repeated push, with
// the arguments that follow its paths.
function pushConflictCall(more: string): string {
  return (
    "          await invoke('save_push_conflict', {\n" +
    '            accountId,\n' +
    '            taskId: row.task_id,\n' +
    '            localPayload: merge.local,\n' +
    '            remotePayload: merge.remote,\n' +
    '            suggestedPayload: merge.suggested ?? null,\n' +
    '            remoteRevision: detail.revision,\n' +
    '            paths: merge.paths,\n' +
    more +
    '          });'
  );
}

export const MUTANTS: Mutant[] = [
  {
    name: 'board-refresh-dropped',
    file: 'sync/syncEngine.ts',
    find: '      await hooks.onTaskWritten(taskId);\n',
    replace: '',
  },
  {
    name: 'ack-names-wrong-row',
    file: 'sync/syncEngine.ts',
    find: "        await invoke('acknowledge_sync_operation', {\n          accountId,\n          operationId: row.operation_id,",
    replace:
      "        const rows = await queuedRowsOfTask(db, row.task_id);\n        await invoke('acknowledge_sync_operation', {\n          accountId,\n          operationId: rows[rows.length - 1].operation_id,",
  },
  {
    name: 'ack-deletes-every-row-of-task',
    file: 'sync/syncEngine.ts',
    find: '        pushed += 1;\n        handled += 1;\n',
    replace:
      "        await db.execute('DELETE FROM sync_outbox WHERE task_id=$1', [row.task_id]);\n        pushed += 1;\n        handled += 1;\n",
  },
  {
    name: 'resolution-opposite-choice',
    file: 'sync/resolveConflict.ts',
    find: 'const resolved = resolvedTaskOf(conflict, choices, current);',
    replace:
      "const resolved = resolvedTaskOf(conflict, Object.fromEntries(Object.entries(choices).map(([path, side]) => [path, side === 'local' ? 'remote' : 'local'])), current);",
  },
  {
    name: 'field-conflict-silently-remote',
    file: 'sync/taskMerge.ts',
    find: '  paths.push(path);\n  return base;',
    replace: '  return remote;',
  },
  {
    name: 'remote-deletion-beats-local-edit',
    file: 'sync/taskMerge.ts',
    find: "return unchanged(base, survivor) ? { kind: 'merged', task: null } : conflict(['task']);",
    replace: "return !remote || unchanged(base, survivor) ? { kind: 'merged', task: null } : conflict(['task']);",
  },
  {
    name: 'resolution-from-recorded-local',
    file: 'sync/resolveConflict.ts',
    find: 'const resolved = resolvedTaskOf(conflict, choices, current);',
    replace: 'const resolved = resolvedTaskOf(conflict, choices, current && conflict.local);',
  },
  {
    name: 'pull-during-conflict-ignores-later-edits',
    file: 'sync/syncEngine.ts',
    find: 'mergeSinceConflict({ ...conflict, base }, local, change.task)',
    replace: 'mergeSinceConflict({ ...conflict, base }, local && conflict.local, change.task)',
  },
  {
    name: 'resolution-drops-later-subtask-edits',
    file: 'sync/resolveConflict.ts',
    find: 'const later = laterEditsOver(conflict, current, withOwnCompletion(chosen, conflict, choices));',
    replace:
      'const later = laterEditsOver(conflict, { ...current, subtasks: conflict.local.subtasks }, withOwnCompletion(chosen, conflict, choices));',
  },
  {
    name: 'pull-page-records-never-read-again',
    file: 'sync/syncEngine.ts',
    find: '        written.add(change.task_id);\n',
    replace: '',
  },
  {
    name: 'pull-merge-names-oldest-row',
    file: 'sync/syncEngine.ts',
    find: 'operationId: queued[queued.length - 1].operation_id,',
    replace: 'operationId: queued[0].operation_id,',
  },
  {
    name: 'rebase-merges-pushed-row-not-task',
    file: 'sync/syncEngine.ts',
    find: 'const local = await localPayload(db, row.task_id);',
    replace: 'const local = payload;',
  },
  {
    name: 'subtask-edit-vs-deletion-silently-deleted',
    file: 'sync/taskMerge.ts',
    find: 'if (survivor && !subtasksEqual(survivor, b)) paths.push(wholePath);',
    replace: '',
  },
  {
    name: 'chosen-task-field-not-applied',
    file: 'sync/taskMerge.ts',
    find: 'result[path] = value === undefined ? null : copyJson(value);',
    replace: 'void value;',
  },
  {
    name: 'open-path-given-up-by-later-pull',
    file: 'sync/resolveConflict.ts',
    find: '  const open = conflict.paths.filter(',
    replace: '  const open = [].filter(',
  },
  {
    name: 'completion-not-derived-from-merged-subtasks',
    file: 'sync/taskMerge.ts',
    find: '    subtasks.length > 0\n      ? completedOf(subtasks)\n      : mergeField(',
    replace: '    subtasks.length < 0\n      ? completedOf(subtasks)\n      : mergeField(',
  },
  {
    name: 'resolution-overwrites-edit-saved-meanwhile',
    file: 'sync/resolveConflict.ts',
    find: '    newestSequence,\n  });',
    replace: '  });',
  },
  {
    name: 'one-sided-tick-without-subtasks-lost-by-merge',
    file: 'sync/taskMerge.ts',
    find: "memberOf(local, 'completed'),",
    replace: "memberOf(base, 'completed'),",
  },
  {
    name: 'subtask-field-decision-misses-later-whole-path',
    file: 'sync/resolveConflict.ts',
    find: 'conflict.paths.filter((shown) => pathsOverlap(shown, path))',
    replace: 'conflict.paths.filter((shown) => shown === path || path.startsWith(`${shown}.`))',
  },
  {
    name: 'pulled-task-put-first-without-server-orders',
    file: 'sync/syncEngine.ts',
    find: 'remotePayload: change.task ?? null,',
    replace: 'remotePayload: change.task ? { sort_order: 0, ...change.task } : null,',
  },
  {
    name: 'merge-puts-task-first-without-server-orders',
    file: 'sync/taskMerge.ts',
    find: 'if (isOrderPath(path) && remote === undefined) return local;',
    replace: 'if (isOrderPath(path) && remote === undefined) return 0;',
  },
  {
    name: 'resolution-reads-task-before-newest-row',
    file: 'sync/resolveConflict.ts',
    find:
      '  const newestSequence = await newestQueuedSequence(db, conflict.taskId);\n' +
      '  const current = toTaskPayload(await loadTask(db, conflict.taskId));\n',
    replace:
      '  const current = toTaskPayload(await loadTask(db, conflict.taskId));\n' +
      '  const newestSequence = await newestQueuedSequence(db, conflict.taskId);\n',
  },
  {
    name: 'chosen-subtasks-leave-task-completion',
    file: 'sync/taskMerge.ts',
    find: '  if (subtasks.length > 0) result.completed = completedOf(subtasks);\n  return result as Payload;',
    replace: '  return result as Payload;',
  },
  {
    name: 'whole-subtask-decision-misses-later-field-path',
    file: 'sync/resolveConflict.ts',
    find: 'conflict.paths.filter((shown) => pathsOverlap(shown, path))',
    replace: 'conflict.paths.filter((shown) => shown === path || shown.startsWith(`${path}.`))',
    equivalent:
      'a later field path of a subtask needs that subtask on both the recorded local side and the chosen task with other values, so the shown whole path had it on both sides: added on both with different content or with another creation time. Subtask ids are new random ids, creation times are never edited, and a repeated push that meets its own subtask takes what it sent as the base, so no device gets there',
  },
  {
    name: 'repeated-push-meets-own-subtask-as-added-on-server',
    file: 'sync/syncEngine.ts',
    find: ': grewFromSent(remote, payload, state.base)',
    replace: ': false',
  },
  {
    name: 'choice-of-local-title-brings-deleted-subtask-back',
    file: 'sync/resolveConflict.ts',
    find: "settled[path] = decided.some((shown) => choices[shown] === 'remote') ? 'remote' : 'local';",
    replace: "settled[path] = decided.length > 0 ? 'remote' : 'local';",
  },
  {
    // A stop between the two leaves a base the server never held.
    name: 'repeated-push-acknowledged-apart-from-its-conflict',
    file: 'sync/syncEngine.ts',
    find: pushConflictCall(
      '            operationId: committedBefore ? row.operation_id : null,\n' +
        '            committedPayload: committed,\n',
    ),
    replace:
      '          if (committedBefore)\n' +
      "            await invoke('acknowledge_sync_operation', {\n" +
      '              accountId,\n' +
      '              operationId: row.operation_id,\n' +
      '              taskId: row.task_id,\n' +
      '              revision: detail.revision,\n' +
      '              sequence: 0,\n' +
      '              payload: committed,\n' +
      '            });\n' +
      pushConflictCall(''),
  },
  {
    name: 'merged-subtask-copied-from-local-side',
    file: 'sync/taskMerge.ts',
    find: 'const subtask = copyJson(r);',
    replace: 'const subtask = copyJson(l);',
    equivalent:
      'the copy only carries id, task_id and created_at, which were compared equal on all three sides just before, and the three merged fields, which the field rule sets right after',
  },
];

interface Row {
  mutant: Mutant;
  ci: MutantOutcome | null;
  long: MutantOutcome | null;
  error: string | null;
}

function option(name: string): string | null {
  const index = process.argv.indexOf(`--${name}`);
  return index < 0 ? null : (process.argv[index + 1] ?? null);
}

function run(program: string, args: string[]): Promise<{ code: number; output: string }> {
  return new Promise((resolve, reject) => {
    const child = spawn(program, args, { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, TZ: 'UTC' } });
    let output = '';
    child.stdout.on('data', (chunk) => (output += String(chunk)));
    child.stderr.on('data', (chunk) => (output += String(chunk)));
    child.on('error', reject);
    child.on('close', (code) => resolve({ code: code ?? 1, output }));
  });
}

/** A scratch copy of web/src with the fault put in, bundled for node; returns the bundle's path. */
async function prepare(web: string, mutant: Mutant | null): Promise<{ dir: string; bundle: string }> {
  const dir = await mkdtemp(join(tmpdir(), 'norvel-mutant-'));
  await cp(join(web, 'src'), join(dir, 'src'), { recursive: true });
  await symlink(join(web, 'node_modules'), join(dir, 'node_modules'));
  if (mutant) {
    const path = join(dir, 'src', mutant.file);
    const source = await readFile(path, 'utf8');
    const count = source.split(mutant.find).length - 1;
    if (count !== 1)
      throw new Error(`${mutant.name} no longer applies: its text occurs ${count} times in ${mutant.file}`);
    await writeFile(path, source.replace(mutant.find, mutant.replace));
  }
  const bundle = join(dir, 'run.mjs');
  const built = await run(join(web, 'node_modules', '.bin', 'esbuild'), [
    join(dir, 'src/test/convergence/mutantRun.ts'),
    '--bundle',
    '--platform=node',
    '--format=esm',
    '--log-level=error',
    `--outfile=${bundle}`,
  ]);
  if (built.code !== 0) throw new Error(`${mutant?.name ?? 'the product'} does not build:\n${built.output}`);
  return { dir, bundle };
}

async function outcomeOf(bundle: string, args: string[]): Promise<MutantOutcome> {
  const { output } = await run(process.execPath, [bundle, ...args]);
  const line = output.split('\n').find((text) => text.startsWith('MUTANT-RESULT '));
  if (!line) throw new Error(`no result from the run:\n${output.slice(-2000)}`);
  return JSON.parse(line.slice('MUTANT-RESULT '.length)) as MutantOutcome;
}

function describe(outcome: MutantOutcome | null, skipped: string): string {
  if (!outcome) return skipped;
  if (!outcome.caught) return `not caught (${outcome.scenarios} scenarios, ${outcome.operations} operations)`;
  const { scenario, seed, step, operations } = outcome.caught;
  return `caught: ${scenario}, seed ${seed}, step ${step} (${operations} operations before it)`;
}

async function main(): Promise<void> {
  const web = option('web');
  if (!web) throw new Error('--web names the web folder');
  const quick = process.argv.includes('--quick');
  const only = process.argv.flatMap((arg, i) => (process.argv[i - 1] === '--only' ? [arg] : []));
  const jobs = Number(option('jobs') ?? Math.max(1, Math.floor(cpus().length / 2)));
  const longOperations = Number(option('long-operations') ?? 10_000);
  const seed = Number(option('seed') ?? 90_001);
  const chosen = only.length > 0 ? MUTANTS.filter((m) => only.includes(m.name)) : MUTANTS;
  if (chosen.length === 0) throw new Error(`no mutant named ${only.join(', ')}`);

  if (process.argv.includes('--check')) {
    for (const mutant of chosen) {
      const scratch = await prepare(web, mutant);
      await rm(scratch.dir, { recursive: true, force: true });
    }
    console.log(`${chosen.length} faults still apply to the sources and build; run without --check to see them caught`);
    return;
  }

  // The product as it is must pass what the mutants must fail.
  const baseline = await prepare(web, null);
  try {
    const clean = await outcomeOf(baseline.bundle, ['--ci']);
    if (clean.caught) {
      console.log(`The product itself fails the CI suite: ${describe(clean, '')}\n${clean.caught.check}`);
      process.exitCode = 1;
      return;
    }
  } finally {
    await rm(baseline.dir, { recursive: true, force: true });
  }

  const rows: Row[] = [];
  const queue = [...chosen];
  const worker = async () => {
    for (let mutant = queue.shift(); mutant; mutant = queue.shift()) {
      const row: Row = { mutant, ci: null, long: null, error: null };
      rows.push(row);
      let scratch: { dir: string; bundle: string } | null = null;
      try {
        scratch = await prepare(web, mutant);
        row.ci = await outcomeOf(scratch.bundle, ['--ci']);
        if (!quick)
          row.long = await outcomeOf(scratch.bundle, ['--long', String(longOperations), '--seed', String(seed)]);
      } catch (error) {
        row.error = error instanceof Error ? error.message : String(error);
      } finally {
        if (scratch) await rm(scratch.dir, { recursive: true, force: true });
      }
      console.log(`${mutant.name}: CI ${describe(row.ci, '-')}; long ${describe(row.long, 'not run (--quick)')}`);
    }
  };
  await Promise.all(Array.from({ length: Math.min(jobs, chosen.length) }, worker));

  rows.sort((a, b) => chosen.indexOf(a.mutant) - chosen.indexOf(b.mutant));
  console.log('\nmutation table');
  console.log('| fault | CI suite random scenarios and crash trials | long run |');
  console.log('|---|---|---|');
  let wrong = 0;
  for (const row of rows) {
    const name = row.mutant.equivalent ? `${row.mutant.name} (equivalent)` : row.mutant.name;
    if (row.error) {
      wrong += 1;
      console.log(`| ${name} | ERROR ${row.error.split('\n')[0]} | |`);
      continue;
    }
    console.log(`| ${name} | ${describe(row.ci, '-')} | ${describe(row.long, 'not run (--quick)')} |`);
    const caught = !!row.ci?.caught;
    if (caught === !!row.mutant.equivalent) wrong += 1;
  }
  for (const row of rows)
    if (row.mutant.equivalent) console.log(`\n${row.mutant.name} is equivalent: ${row.mutant.equivalent}.`);
  for (const row of rows) if (row.ci?.caught) console.log(`\n${row.mutant.name}: ${row.ci.caught.check}`);
  console.log(
    wrong === 0
      ? `\nevery fault fails the CI suite (${rows.length} faults)`
      : `\n${wrong} faults are not as listed: caught when marked equivalent, survived, or broken`,
  );
  process.exitCode = wrong === 0 ? 0 : 1;
}

if (process.argv.includes('--web')) await main();
