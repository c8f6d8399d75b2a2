// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { Payload } from './payload';
import {
  applyConflictChoices,
  mergeTask,
  MISSING_BASE,
  SUBTASK_ID_INVALID,
  TASK_ID_MISMATCH,
  type ConflictChoices,
  type MergeResult,
} from './taskMerge';

const TASK_ID = 't-1';

function sub(id: string, over: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    id,
    task_id: TASK_ID,
    title: `sub ${id}`,
    completed: 0,
    sort_order: 0,
    created_at: '2026-01-01T00:00:00.000Z',
    ...over,
  };
}

function task(over: Record<string, unknown> = {}): Payload {
  return {
    id: TASK_ID,
    title: 'base title',
    body: '',
    category: null,
    due_date: null,
    scheduled_date: null,
    important: 0,
    urgent: 0,
    completed: 0,
    sort_order: 0,
    created_at: '2026-01-01T00:00:00.000Z',
    updated_at: '2026-01-01T00:00:00.000Z',
    subtasks: [],
    ...over,
  } as Payload;
}

function without(payload: Payload, ...keys: string[]): Payload {
  const copy: Record<string, unknown> = { ...payload };
  for (const key of keys) delete copy[key];
  return copy as Payload;
}

const conflictPaths = (result: MergeResult) => (result.kind === 'conflict' ? result.paths : null);

describe('mergeTask on task fields', () => {
  // One changed field per side, for every kind of merged field: text, nullable
  // text, flag and number.
  const fieldCases: [string, unknown, unknown][] = [
    ['title', 'mine', 'theirs'],
    ['body', 'local body', 'remote body'],
    ['category', 'work', 'life'],
    ['due_date', '2026-02-01', null],
    ['scheduled_date', '2026-01-02', '2026-01-03'],
    ['important', 1, 0],
    ['urgent', 1, 0],
    ['sort_order', 4, 7],
  ];

  it.each(fieldCases)(
    '%s: a change on one side wins, equal changes agree, different changes conflict',
    (field, a, b) => {
      const base = task({ [field]: field === 'important' || field === 'urgent' ? 0 : 'base' });
      if (field === 'sort_order') base.sort_order = 1;
      if (field === 'important' || field === 'urgent') {
        // Flags have only two values: "different changes" cannot happen, only one-sided ones.
        expect(mergeTask(base, task({ [field]: 1 }), base)).toMatchObject({ kind: 'merged', task: { [field]: 1 } });
        expect(mergeTask(base, base, task({ [field]: 1 }))).toMatchObject({ kind: 'merged', task: { [field]: 1 } });
        return;
      }
      expect(mergeTask(base, task({ [field]: a }), base)).toMatchObject({ kind: 'merged', task: { [field]: a } });
      expect(mergeTask(base, base, task({ [field]: b }))).toMatchObject({ kind: 'merged', task: { [field]: b } });
      expect(mergeTask(base, task({ [field]: a }), task({ [field]: a }))).toMatchObject({
        kind: 'merged',
        task: { [field]: a },
      });
      const result = mergeTask(base, task({ [field]: a, title: field === 'title' ? a : 'x' }), task({ [field]: b }));
      expect(result.kind).toBe('conflict');
      expect(conflictPaths(result)).toEqual([field]);
      // The suggestion keeps the base value of the conflicting field and the other changes.
      if (result.kind === 'conflict') {
        expect(result.suggested?.[field as keyof Payload]).toEqual(base[field as keyof Payload]);
        if (field !== 'title') expect(result.suggested?.title).toBe('x');
      }
    },
  );

  it('combines disjoint edits and takes updated_at and unknown members from the remote side', () => {
    const base = task();
    const local = task({ title: 'local title', updated_at: '2026-01-05T00:00:00.000Z' });
    const remote = task({ body: 'remote body', updated_at: '2026-01-03T00:00:00.000Z', extra: 'kept' });
    expect(mergeTask(base, local, remote)).toEqual({
      kind: 'merged',
      task: { ...remote, title: 'local title', body: 'remote body' },
    });
  });

  it('tells values of different kinds apart: absent is not null, 0 is not "0"', () => {
    const base = task({ due_date: null });
    expect(conflictPaths(mergeTask(base, task({ due_date: '2026-03-01' }), without(base, 'due_date')))).toEqual([
      'due_date',
    ]);
    expect(
      conflictPaths(mergeTask(task({ sort_order: 0 }), task({ sort_order: 2 }), task({ sort_order: '0' }))),
    ).toEqual(['sort_order']);
  });

  it('keeps the local sort orders when the remote side has none, and lacks them when neither side has them', () => {
    const base = task({ sort_order: 1, subtasks: [sub('a', { sort_order: 1 })] });
    const local = task({ sort_order: 5, subtasks: [sub('a', { sort_order: 3 })] });
    const remote = without(
      task({ title: 'remote', subtasks: [without(sub('a') as Payload, 'sort_order')] }),
      'sort_order',
    );
    const merged = mergeTask(base, local, remote);
    expect(merged).toMatchObject({
      kind: 'merged',
      task: { title: 'remote', sort_order: 5, subtasks: [{ id: 'a', sort_order: 3 }] },
    });
    const neither = mergeTask(base, without(local, 'sort_order'), remote);
    expect(neither.kind === 'merged' && neither.task && 'sort_order' in neither.task).toBe(false);
  });
});

describe('mergeTask on deletions and identity', () => {
  const base = task({ subtasks: [sub('a')] });
  const cases: [string, Payload | null, Payload | null, MergeResult['kind'], string[] | null][] = [
    ['both deleted', null, null, 'merged', null],
    [
      'deleted locally, remote only touched',
      null,
      task({ subtasks: [sub('a')], updated_at: '2026-02-01T00:00:00.000Z' }),
      'merged',
      null,
    ],
    ['deleted remotely, local unchanged', task({ subtasks: [sub('a')] }), null, 'merged', null],
    ['deleted locally, remote retitled', null, task({ title: 'new', subtasks: [sub('a')] }), 'conflict', ['task']],
    [
      'deleted remotely, local subtask completed',
      task({ subtasks: [sub('a', { completed: 1 })] }),
      null,
      'conflict',
      ['task'],
    ],
    ['deleted remotely, local subtask added', task({ subtasks: [sub('a'), sub('b')] }), null, 'conflict', ['task']],
    ['deleted locally, remote completed', null, task({ completed: 1, subtasks: [sub('a')] }), 'conflict', ['task']],
  ];

  it.each(cases)('%s', (_name, local, remote, kind, paths) => {
    const result = mergeTask(base, local, remote);
    expect(result.kind).toBe(kind);
    if (kind === 'merged') expect(result).toEqual({ kind: 'merged', task: null });
    else {
      expect(conflictPaths(result)).toEqual(paths);
      expect(result.kind === 'conflict' && 'suggested' in result).toBe(false);
    }
  });

  it('calls versions with different creation times a conflict of their own, whatever else differs', () => {
    const result = mergeTask(
      task({ created_at: '2026-01-01T00:00:00.000Z' }),
      task({ created_at: '2026-01-02T00:00:00.000Z', title: 'a' }),
      task({ created_at: '2026-01-03T00:00:00.000Z', title: 'b' }),
    );
    expect(result).toMatchObject({ kind: 'conflict', paths: ['created_at'] });
    expect('suggested' in result).toBe(false);
  });

  it.each([
    ['no base', null, task(), task(), MISSING_BASE],
    ['a version of another task', task(), task({ id: 'other' }), task(), TASK_ID_MISMATCH],
    [
      'a subtask of another task',
      task(),
      task({ subtasks: [sub('a', { task_id: 'other' })] }),
      task(),
      SUBTASK_ID_INVALID,
    ],
    ['a repeated subtask id', task(), task(), task({ subtasks: [sub('a'), sub('a')] }), SUBTASK_ID_INVALID],
    [
      'a bad base even when both sides are deleted',
      task({ subtasks: [sub('a', { task_id: 'x' })] }),
      null,
      null,
      SUBTASK_ID_INVALID,
    ],
  ])('refuses %s', (_name, b, l, r, message) => {
    expect(() => mergeTask(b, l, r)).toThrow(message);
  });
});

describe('mergeTask on subtasks', () => {
  const A = sub('a', { sort_order: 0 });
  const B = sub('b', { sort_order: 1 });
  const base = task({ subtasks: [A, B] });
  type Row = [string, Payload, Payload, string[] | null, string[]];
  // [name, local, remote, conflict paths or null for merged, subtask ids of the merged task or suggestion]
  const cases: Row[] = [
    ['added locally', task({ subtasks: [A, B, sub('c', { sort_order: 2 })] }), base, null, ['a', 'b', 'c']],
    ['added remotely', base, task({ subtasks: [A, B, sub('c', { sort_order: 2 })] }), null, ['a', 'b', 'c']],
    [
      'added on both sides alike',
      task({ subtasks: [A, B, sub('c', { sort_order: 2 })] }),
      task({ subtasks: [A, B, sub('c', { sort_order: 2 })] }),
      null,
      ['a', 'b', 'c'],
    ],
    [
      'added on both sides differently',
      task({ subtasks: [A, B, sub('c', { title: 'x' })] }),
      task({ subtasks: [A, B, sub('c', { title: 'y' })] }),
      ['subtasks.c'],
      ['a', 'b'],
    ],
    ['deleted locally, unchanged remotely', task({ subtasks: [B] }), base, null, ['b']],
    ['deleted on both sides', task({ subtasks: [B] }), task({ subtasks: [B] }), null, ['b']],
    [
      'deleted locally, completed remotely',
      task({ subtasks: [B] }),
      task({ subtasks: [{ ...A, completed: 1 }, B] }),
      ['subtasks.a'],
      ['b'],
    ],
    [
      'deleted remotely, retitled locally',
      task({ subtasks: [{ ...A, title: 'new' }, B] }),
      task({ subtasks: [B] }),
      ['subtasks.a'],
      ['b'],
    ],
    [
      'one field on each side',
      task({ subtasks: [{ ...A, title: 'L' }, B] }),
      task({ subtasks: [{ ...A, completed: 1 }, B] }),
      null,
      ['a', 'b'],
    ],
    [
      'the same field differently',
      task({ subtasks: [{ ...A, title: 'L' }, B] }),
      task({ subtasks: [{ ...A, title: 'R' }, B] }),
      ['subtasks.a.title'],
      ['a', 'b'],
    ],
    [
      'recreated with another creation time',
      task({ subtasks: [{ ...A, created_at: '2026-02-01T00:00:00.000Z' }, B] }),
      base,
      ['subtasks.a'],
      ['b'],
    ],
    [
      'reordered on one side',
      task({
        subtasks: [
          { ...B, sort_order: 0 },
          { ...A, sort_order: 1 },
        ],
      }),
      base,
      null,
      ['b', 'a'],
    ],
  ];

  it.each(cases)('%s', (_name, local, remote, paths, ids) => {
    const result = mergeTask(base, local, remote);
    expect(conflictPaths(result)).toEqual(paths);
    const merged = result.kind === 'merged' ? result.task : result.suggested;
    expect(merged?.subtasks.map((s) => s.id)).toEqual(ids);
  });

  it('keeps the base value of a conflicting subtask field in the suggestion and merges the rest', () => {
    const result = mergeTask(
      base,
      task({ subtasks: [{ ...A, title: 'L', completed: 1 }, B] }),
      task({ subtasks: [{ ...A, title: 'R' }, B] }),
    );
    expect(result).toMatchObject({ kind: 'conflict', paths: ['subtasks.a.title'] });
    expect(result.kind === 'conflict' && result.suggested?.subtasks[0]).toMatchObject({
      id: 'a',
      title: A.title,
      completed: 1,
    });
  });

  it('orders paths as task fields, then subtasks in order of appearance, then completion', () => {
    const plain = task();
    const result = mergeTask(
      task({ subtasks: [sub('z')] }),
      task({ title: 'L', body: 'L', subtasks: [sub('z', { title: 'L' }), sub('n', { title: 'L' })] }),
      task({ title: 'R', body: 'R', subtasks: [sub('z', { title: 'R' }), sub('n', { title: 'R' })] }),
    );
    expect(conflictPaths(result)).toEqual(['title', 'body', 'subtasks.z.title', 'subtasks.n']);
    const completion = mergeTask(
      plain,
      task({ title: 'L', completed: 1 }),
      task({ title: 'R', completed: 0, body: 'x' }),
    );
    expect(conflictPaths(completion)).toEqual(['title']);
  });

  it('sorts by sort order, then creation time, then id, tying on absent values', () => {
    const local = task({
      subtasks: [
        sub('c', { sort_order: 1, created_at: '2026-01-01T00:00:00.000Z' }),
        sub('b', { sort_order: 1, created_at: '2026-01-01T00:00:00.000Z' }),
        sub('a', { sort_order: 1, created_at: '2026-01-02T00:00:00.000Z' }),
        sub('d', { sort_order: 0, created_at: '2026-01-09T00:00:00.000Z' }),
      ],
    });
    const result = mergeTask(task(), local, task());
    expect(result.kind === 'merged' && result.task?.subtasks.map((s) => s.id)).toEqual(['d', 'b', 'c', 'a']);
  });
});

describe('mergeTask on completion', () => {
  it.each([
    [
      'every merged subtask done makes the task done',
      task({ subtasks: [sub('a')] }),
      task({ subtasks: [sub('a', { completed: 1 })] }),
      task({ subtasks: [sub('a')] }),
      1,
      null,
    ],
    [
      'one open subtask makes it open',
      task({ completed: 1, subtasks: [sub('a', { completed: 1 })] }),
      task({ completed: 1, subtasks: [sub('a', { completed: 1 }), sub('b')] }),
      task({ completed: 1, subtasks: [sub('a', { completed: 1 })] }),
      0,
      null,
    ],
    ['without subtasks a one-sided change wins', task(), task({ completed: 1 }), task(), 1, null],
    [
      'a one-sided completion survives a conflict elsewhere',
      task({ completed: 0 }),
      task({ completed: 1, title: 'L' }),
      task({ completed: 0, title: 'R' }),
      1,
      ['title'],
    ],
  ])('%s', (_name, base, local, remote, completed, paths) => {
    const result = mergeTask(base, local, remote);
    const merged = result.kind === 'merged' ? result.task : result.suggested;
    expect(merged?.completed).toBe(completed);
    expect(conflictPaths(result)).toEqual(paths);
  });

  it('raises "completed" after the subtask paths when both sides changed completion', () => {
    // Only reachable with values other than the two flags, as from an older server.
    const result = mergeTask(task({ completed: 0 }), task({ completed: 1 }), task({ completed: 2 }));
    expect(conflictPaths(result)).toEqual(['completed']);
  });
});

describe('applyConflictChoices', () => {
  const A = sub('a', { sort_order: 0 });
  const base = task({ subtasks: [A] });

  function record(local: Payload | null, remote: Payload | null) {
    const result = mergeTask(base, local, remote);
    if (result.kind !== 'conflict') throw new Error('expected a conflict');
    return { ...result, suggested: result.suggested ?? null };
  }

  it('takes the local title and the remote deletion of a subtask', () => {
    const conflict = record(
      task({ title: 'L', subtasks: [{ ...A, title: 'changed' }] }),
      task({ title: 'R', subtasks: [] }),
    );
    expect(conflict.paths).toEqual(['title', 'subtasks.a']);
    const resolved = applyConflictChoices(conflict, { title: 'local', 'subtasks.a': 'remote' });
    expect(resolved).toMatchObject({ title: 'L', subtasks: [] });
    const kept = applyConflictChoices(conflict, { title: 'remote', 'subtasks.a': 'local' });
    expect(kept).toMatchObject({ title: 'R', subtasks: [{ id: 'a', title: 'changed' }] });
  });

  it('sets a subtask field from the chosen side and derives completion again', () => {
    const conflict = record(
      task({ subtasks: [{ ...A, title: 'L', completed: 1 }] }),
      task({ subtasks: [{ ...A, title: 'R', completed: 1 }] }),
    );
    expect(conflict.paths).toEqual(['subtasks.a.title']);
    expect(applyConflictChoices(conflict, { 'subtasks.a.title': 'remote' })).toMatchObject({
      completed: 1,
      subtasks: [{ id: 'a', title: 'R', completed: 1 }],
    });
  });

  it.each([
    ['task', 'local', 'local'],
    ['task', 'remote', 'remote'],
    ['created_at', 'local', 'local'],
  ] as const)('a whole-task conflict on "%s" with "%s" gives that whole side', (path, choice, side) => {
    const conflict =
      path === 'task'
        ? record(null, task({ title: 'R', subtasks: [A] }))
        : record(task({ created_at: 'x', subtasks: [A] }), task({ created_at: 'y', subtasks: [A] }));
    const resolved = applyConflictChoices(conflict, { [path]: choice });
    expect(resolved).toEqual(conflict[side]);
  });

  it('names the first path without a choice', () => {
    const conflict = record(
      task({ title: 'L', body: 'L', subtasks: [A] }),
      task({ title: 'R', body: 'R', subtasks: [A] }),
    );
    expect(() => applyConflictChoices(conflict, { title: 'local' } as ConflictChoices)).toThrow(
      '尚未选择冲突处理方式：body',
    );
  });

  it('leaves the conflict record unchanged', () => {
    const conflict = record(task({ title: 'L', subtasks: [A] }), task({ title: 'R', subtasks: [] }));
    const before = JSON.stringify(conflict);
    const resolved = applyConflictChoices(conflict, { title: 'local' });
    resolved!.subtasks.push(sub('z') as never);
    expect(JSON.stringify(conflict)).toBe(before);
  });
});

// Random edit pairs. A seeded generator keeps every failure reproducible: the
// seed is in the test's message.
function generator(seed: number) {
  let state = seed >>> 0;
  const next = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const pick = <T>(items: readonly T[]): T => items[Math.floor(next() * items.length)];
  return { next, pick };
}

const FIELD_VALUES: Record<string, readonly unknown[]> = {
  title: ['a', 'b', 'c', ''],
  body: ['', 'x', 'y'],
  category: [null, 'work', 'life', 'study'],
  due_date: [null, '2026-01-01', '2026-02-02'],
  scheduled_date: [null, '2026-01-01', '2026-01-02'],
  important: [0, 1],
  urgent: [0, 1],
  sort_order: [0, 1, 2, 3],
};
const SUBTASK_VALUES: Record<string, readonly unknown[]> = {
  title: ['p', 'q', 'r'],
  completed: [0, 1],
  sort_order: [0, 1, 2],
};

type Edit = { path: string; apply: (t: Record<string, unknown>) => void };

function randomEdits(rand: ReturnType<typeof generator>, base: Payload, count: number, tag: string): Edit[] {
  const edits: Edit[] = [];
  for (let i = 0; i < count; i += 1) {
    const kind = rand.next();
    if (kind < 0.55) {
      const field = rand.pick(Object.keys(FIELD_VALUES));
      const value = rand.pick(FIELD_VALUES[field]);
      edits.push({ path: field, apply: (t) => void (t[field] = value) });
    } else if (kind < 0.8 && base.subtasks.length > 0) {
      const id = rand.pick(base.subtasks).id;
      const field = rand.pick(Object.keys(SUBTASK_VALUES));
      const value = rand.pick(SUBTASK_VALUES[field]);
      edits.push({
        path: `subtasks.${id}`,
        apply: (t) => {
          const s = (t.subtasks as Record<string, unknown>[]).find((x) => x.id === id);
          if (s) s[field] = value;
        },
      });
    } else if (kind < 0.9 && base.subtasks.length > 0) {
      const id = rand.pick(base.subtasks).id;
      edits.push({
        path: `subtasks.${id}`,
        apply: (t) => void (t.subtasks = (t.subtasks as { id: string }[]).filter((x) => x.id !== id)),
      });
    } else {
      const id = `${tag}${i}`;
      const subtask = sub(id, {
        title: rand.pick(SUBTASK_VALUES.title),
        sort_order: rand.pick(SUBTASK_VALUES.sort_order),
      });
      edits.push({ path: `subtasks.${id}`, apply: (t) => void (t.subtasks as unknown[]).push(subtask) });
    }
  }
  return edits;
}

function randomBase(rand: ReturnType<typeof generator>): Payload {
  const over: Record<string, unknown> = {};
  for (const [field, values] of Object.entries(FIELD_VALUES)) over[field] = rand.pick(values);
  const count = Math.floor(rand.next() * 4);
  over.subtasks = Array.from({ length: count }, (_, i) =>
    sub(`s${i}`, { sort_order: i, completed: rand.pick([0, 1]) }),
  );
  return task(over);
}

function edited(base: Payload, edits: Edit[]): Payload {
  const copy = JSON.parse(JSON.stringify(base)) as Record<string, unknown>;
  for (const edit of edits) edit.apply(copy);
  return copy as Payload;
}

function valuesOf(...versions: Payload[]): Map<string, Set<string>> {
  // Every value that each path holds in any version: task fields by name,
  // subtask fields by "subtasks.{id}.{field}".
  const seen = new Map<string, Set<string>>();
  const add = (path: string, value: unknown) => {
    if (!seen.has(path)) seen.set(path, new Set());
    seen.get(path)!.add(JSON.stringify(value));
  };
  for (const version of versions) {
    for (const field of Object.keys(FIELD_VALUES)) add(field, version[field as keyof Payload]);
    for (const s of version.subtasks)
      for (const [key, value] of Object.entries(s)) add(`subtasks.${s.id}.${key}`, value);
  }
  return seen;
}

describe('mergeTask on random edit pairs', () => {
  const RUNS = 400;

  it('merges edits to disjoint paths into a task that has both', () => {
    for (let seed = 1; seed <= RUNS; seed += 1) {
      const rand = generator(seed);
      const base = randomBase(rand);
      const localEdits = randomEdits(rand, base, 1 + Math.floor(rand.next() * 3), 'l');
      const touched = new Set(localEdits.map((e) => e.path));
      const remoteEdits = randomEdits(rand, base, 1 + Math.floor(rand.next() * 3), 'r').filter(
        (e) => !touched.has(e.path),
      );
      const local = edited(base, localEdits);
      const remote = edited(base, remoteEdits);
      const result = mergeTask(base, local, remote);
      expect(result.kind, `seed ${seed}`).toBe('merged');
      const merged = result.kind === 'merged' ? result.task! : null;
      // Both edit lists applied to the base in any order give the same task,
      // apart from the derived completion and subtask order.
      const expected = edited(edited(base, localEdits), remoteEdits);
      const comparable = (t: Payload) => {
        const copy = JSON.parse(JSON.stringify(t)) as Payload;
        copy.subtasks.sort((a, b) => (a.id < b.id ? -1 : 1));
        delete (copy as Partial<Payload>).completed;
        delete (copy as Partial<Payload>).updated_at;
        return copy;
      };
      expect(comparable(merged!), `seed ${seed}`).toEqual(comparable(expected));
    }
  });

  it('never invents a value: each merged value comes from the base, the local or the remote version', () => {
    for (let seed = 1; seed <= RUNS; seed += 1) {
      const rand = generator(seed * 7919);
      const base = randomBase(rand);
      const local = rand.next() < 0.1 ? null : edited(base, randomEdits(rand, base, Math.floor(rand.next() * 4), 'l'));
      const remote = rand.next() < 0.1 ? null : edited(base, randomEdits(rand, base, Math.floor(rand.next() * 4), 'r'));
      const result = mergeTask(base, local, remote);
      const merged = result.kind === 'merged' ? result.task : (result.suggested ?? null);
      if (!merged) continue;
      const known = valuesOf(...([base, local, remote].filter(Boolean) as Payload[]));
      for (const [path, values] of valuesOf(merged)) {
        if (path.endsWith('.completed') || path === 'completed') continue;
        for (const value of values)
          expect(known.get(path)?.has(value), `seed ${seed * 7919}: ${path}=${value}`).toBe(true);
      }
      // A conflict path's value in the suggestion is the base's.
      if (result.kind === 'conflict' && result.suggested) {
        for (const path of result.paths) {
          if (path in FIELD_VALUES)
            expect(result.suggested[path as keyof Payload]).toEqual(base[path as keyof Payload]);
        }
      }
    }
  });

  it("resolving every path to one side of a random conflict reproduces that side's values on those paths", () => {
    for (let seed = 1; seed <= RUNS; seed += 1) {
      const rand = generator(seed * 104729);
      const base = randomBase(rand);
      const local = edited(base, randomEdits(rand, base, 1 + Math.floor(rand.next() * 4), 'l'));
      const remote = edited(base, randomEdits(rand, base, 1 + Math.floor(rand.next() * 4), 'r'));
      const result = mergeTask(base, local, remote);
      if (result.kind !== 'conflict' || !result.suggested) continue;
      for (const side of ['local', 'remote'] as const) {
        const choices = Object.fromEntries(result.paths.map((p) => [p, side]));
        const resolved = applyConflictChoices({ ...result, suggested: result.suggested }, choices)!;
        const source = side === 'local' ? local : remote;
        for (const path of result.paths) {
          if (path in FIELD_VALUES)
            expect(resolved[path as keyof Payload], `seed ${seed * 104729}`).toEqual(source[path as keyof Payload]);
          if (path.startsWith('subtasks.') && path.split('.').length === 2) {
            const id = path.split('.')[1];
            expect(resolved.subtasks.find((s) => s.id === id) ?? null, `seed ${seed * 104729}`).toEqual(
              source.subtasks.find((s) => s.id === id) ?? null,
            );
          }
        }
      }
    }
  });
});
