// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { Payload } from './payload';
import { conflictSides, mergeSinceConflict, resolvedTaskOf, WHOLE_TASK_CHOICE_MISSING } from './resolveConflict';
import type { SyncConflict } from '../board/types';
import { mergeTask, type ConflictChoices } from './taskMerge';

// The task a resolution writes, from the recorded conflict, the user's
// choices and the task as it is now on this device.

function task(over: Record<string, unknown> = {}): Payload {
  return {
    id: 't',
    title: 'base',
    body: 'base body',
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

function recorded(base: Payload, local: Payload | null, remote: Payload | null): SyncConflict {
  const merge = mergeTask(base, local, remote);
  if (merge.kind !== 'conflict') throw new Error('expected a conflict');
  return {
    taskId: 't',
    base,
    local,
    remote,
    suggested: merge.suggested ?? null,
    paths: merge.paths,
    remoteRevision: 2,
  };
}

describe('resolvedTaskOf', () => {
  const base = task();
  const remote = task({ title: 'remote', urgent: 1 });
  const conflict = recorded(base, task({ title: 'local' }), remote);

  it.each<[string, Payload | null, ConflictChoices, Partial<Payload> | null]>([
    [
      'nothing edited since: the choices alone',
      task({ title: 'local' }),
      { title: 'local' },
      { title: 'local', urgent: 1, body: 'base body' },
    ],
    [
      'another field edited since survives a remote choice',
      task({ title: 'local', body: 'later' }),
      { title: 'remote' },
      { title: 'remote', urgent: 1, body: 'later' },
    ],
    [
      'the conflicting field edited again: "local" is the newer value',
      task({ title: 'newer' }),
      { title: 'local' },
      { title: 'newer', urgent: 1 },
    ],
    [
      'a field that only the later edit brought into conflict keeps the edit',
      task({ title: 'local', urgent: 0, important: 1 }),
      { title: 'remote' },
      { title: 'remote', important: 1, urgent: 1 },
    ],
    // Deleting the task is an edit made after the conflict too: it stands.
    ['deleted here since, whatever the field choices', null, { title: 'remote' }, null],
  ])('%s', (_name, current, choices, expected) => {
    const resolved = resolvedTaskOf(conflict, choices, current);
    if (expected === null) expect(resolved).toBeNull();
    else expect(resolved).toMatchObject(expected);
  });

  it('keeps the later edit of a field the remote side also changed, where the shown conflict did not name it', () => {
    // At the conflict the remote change of the body merged cleanly; the user
    // then edited the body too.
    const c = recorded(base, task({ title: 'local' }), task({ title: 'remote', body: 'remote body' }));
    expect(c.paths).toEqual(['title']);
    expect(resolvedTaskOf(c, { title: 'remote' }, task({ title: 'local', body: 'mine' }))).toMatchObject({
      title: 'remote',
      body: 'mine',
    });
  });

  it('keeps a field edited since back to the base value, which the conflict had merged away from it', () => {
    // Both sides had cleared the urgent mark, merged without conflict; the
    // user then set it again before resolving the title.
    const b = task({ urgent: 1 });
    const c = recorded(b, task({ title: 'local', urgent: 0 }), task({ title: 'remote', urgent: 0 }));
    expect(c.paths).toEqual(['title']);
    const now = task({ title: 'local', urgent: 1 });
    expect(resolvedTaskOf(c, { title: 'remote' }, now)).toMatchObject({ title: 'remote', urgent: 1 });
    expect(resolvedTaskOf(c, { title: 'local' }, now)).toMatchObject({ title: 'local', urgent: 1 });
    // A decided path edited since: "remote" is the user's choice and stands.
    expect(resolvedTaskOf(c, { title: 'remote' }, task({ title: 'newer', urgent: 0 }))).toMatchObject({
      title: 'remote',
      urgent: 0,
    });
  });

  it.each<[string, SyncConflict, ConflictChoices, string]>([
    ['a whole-task conflict without its choice', recorded(base, null, remote), {}, WHOLE_TASK_CHOICE_MISSING],
    [
      'a conflict without base and without a choice',
      { ...conflict, base: null, paths: ['task'] },
      { title: 'local' },
      WHOLE_TASK_CHOICE_MISSING,
    ],
    [
      'a shown path without its choice',
      recorded(base, task({ title: 'l', body: 'l' }), task({ title: 'r', body: 'r' })),
      { title: 'local' },
      '尚未选择冲突处理方式：body',
    ],
  ])('refuses %s', (_name, c, choices, message) => {
    expect(() => resolvedTaskOf(c, choices, task())).toThrow(message);
  });

  it('takes the task as it is now for a whole-task "local" choice', () => {
    const c = recorded(base, null, remote);
    const now = task({ title: 'restored', body: 'edited' });
    expect(resolvedTaskOf(c, { task: 'local' }, now)).toEqual(now);
    expect(resolvedTaskOf(c, { task: 'remote' }, now)).toEqual(remote);
  });

  // A subtask whose title is in conflict, deleted here while the conflict was
  // open, and another added here since; the cloud completed the first, which
  // merged without a conflict, so the chosen task's subtask is no longer the
  // recorded local one.
  describe('a subtask deleted here since, its title in conflict', () => {
    const sub = (over: Record<string, unknown> = {}): Record<string, unknown> => ({
      id: 's',
      task_id: 't',
      title: 'step',
      completed: 0,
      sort_order: 0,
      created_at: '2026-01-01T00:00:00.000Z',
      ...over,
    });
    const added = sub({ id: 'n', title: 'added since', sort_order: 1 });
    const c = recorded(
      task({ subtasks: [sub()] }),
      task({ sort_order: 2, subtasks: [sub({ title: 'mine' })] }),
      task({ sort_order: 9, subtasks: [sub({ title: 'theirs', completed: 1 })], completed: 1 }),
    );
    const now = task({ sort_order: 4, subtasks: [added] });

    it.each<[string, ConflictChoices, Record<string, unknown>]>([
      [
        "this device's title keeps the deletion",
        { sort_order: 'local', 'subtasks.s.title': 'local' },
        { sort_order: 4, subtasks: [added], completed: 0 },
      ],
      [
        "the cloud's order does not bring the subtask back",
        { sort_order: 'remote', 'subtasks.s.title': 'local' },
        { sort_order: 9, subtasks: [added], completed: 0 },
      ],
      [
        "the cloud's title brings it back as the merge had it, and the completion is worked out again",
        { sort_order: 'local', 'subtasks.s.title': 'remote' },
        { sort_order: 4, subtasks: [sub({ title: 'theirs', completed: 1 }), added], completed: 0 },
      ],
    ])('%s', (_name, choices, expected) => {
      expect(c.paths).toEqual(['sort_order', 'subtasks.s.title']);
      expect(resolvedTaskOf(c, choices, now)).toMatchObject(expected);
    });
  });

  // The cloud deleted the only subtask and ticked the task; this device had
  // changed that subtask, then deleted it too. Keeping this device's subtask
  // leaves nothing to work the completion out from: the cloud's tick stands,
  // as it would had the subtask never been in conflict.
  it.each<[string, Record<string, unknown>, ConflictChoices, number]>([
    ["this device's subtask, deleted since", {}, { 'subtasks.s': 'local' }, 1],
    ["the cloud's side", {}, { 'subtasks.s': 'remote' }, 1],
  ])(
    'a subtask in conflict deleted here since, the cloud having ticked the task: %s',
    (_name, since, choices, done) => {
      const step = { id: 's', task_id: 't', title: 'step', completed: 0, sort_order: 0, created_at: base.created_at };
      const c = recorded(
        task({ subtasks: [step] }),
        task({ subtasks: [{ ...step, title: 'mine' }] }),
        task({ completed: 1, subtasks: [] }),
      );
      expect(c.paths).toEqual(['subtasks.s']);
      const now = task({ subtasks: [], ...since });
      expect(resolvedTaskOf(c, choices, now)).toMatchObject({ subtasks: [], completed: done });
    },
  );

  // Two versions with different creation times are not the same task: there
  // is no field to keep apart, and the choice takes a whole side. Measuring
  // later edits from the recorded local version against the server's, which
  // has another creation time, gave this device's task for either choice.
  it('takes a whole side for a conflict of creation times, and the list shows each', () => {
    const later = '2026-02-01T00:00:00.000Z';
    const c = recorded(base, task({ title: 'local', created_at: later }), remote);
    expect([c.paths, c.suggested]).toEqual([['created_at'], null]);
    const now = task({ title: 'edited since', created_at: later });
    expect(resolvedTaskOf(c, { created_at: 'remote' }, now)).toEqual(remote);
    expect(resolvedTaskOf(c, { created_at: 'local' }, now)).toEqual(now);
    expect(conflictSides(c, now)).toEqual({ local: now, remote });
  });
});

describe('mergeSinceConflict', () => {
  // Both sides cleared the urgent mark, merged cleanly; the titles conflict.
  const base = task({ urgent: 1 });
  const conflict = recorded(base, task({ title: 'local', urgent: 0 }), task({ title: 'remote', urgent: 0 }));

  it.each<[string, Payload, Payload | null, string[], Partial<Payload> | null]>([
    [
      'no edit since, the change settles the title: merged',
      task({ title: 'local', urgent: 0 }),
      task({ title: 'local', urgent: 0, body: 'remote body' }),
      [],
      { title: 'local', urgent: 0, body: 'remote body' },
    ],
    [
      'the mark set again since: it stays',
      task({ title: 'local', urgent: 1 }),
      task({ title: 'local', urgent: 0 }),
      [],
      { title: 'local', urgent: 1 },
    ],
    [
      'the title still in conflict: the suggestion keeps the mark set since',
      task({ title: 'local', urgent: 1 }),
      task({ title: 'remote again', urgent: 0 }),
      ['title'],
      { urgent: 1 },
    ],
    [
      'a field edited since that the change sets too: a conflict path of its own',
      task({ title: 'local', urgent: 0, body: 'mine' }),
      task({ title: 'local', urgent: 0, body: 'theirs' }),
      ['body'],
      { title: 'local', body: 'base body' },
    ],
    ['edited since, deleted remotely: the whole task', task({ title: 'local', urgent: 1 }), null, ['task'], null],
  ])('%s', (_name, current, remote, paths, expected) => {
    const merge = mergeSinceConflict(conflict, current, remote);
    if (paths.length === 0) {
      expect(merge).toMatchObject({ kind: 'merged', task: expected });
      return;
    }
    expect(merge).toMatchObject({ kind: 'conflict', paths, local: current });
    if (expected) expect(merge.kind === 'conflict' && merge.suggested).toMatchObject(expected);
  });

  it('keeps a recorded path open while the change disagrees, even where this device now holds the base value', () => {
    // Recorded again after the user set the title back to the base's: the
    // record's local version is that task, and the base alone would take the
    // remote title for a change of the remote side only.
    const b = task();
    const again = { ...recorded(b, task({ title: 'local' }), task({ title: 'remote' })), local: b };
    const merge = mergeSinceConflict(again, b, task({ title: 'remote', body: 'remote body' }));
    expect(merge).toMatchObject({ kind: 'conflict', paths: ['title'], suggested: { body: 'remote body' } });
    // The other side taking this device's value settles it.
    expect(mergeSinceConflict(again, b, task({ body: 'remote body' }))).toMatchObject({
      kind: 'merged',
      task: { title: 'base', body: 'remote body' },
    });
  });

  it('keeps a mark set back since the conflict through changes pulled one after another', () => {
    // The record of each pulled change takes the task as it is now for its
    // local version; the mark this device set and set back must stay off.
    const b = task();
    const first = recorded(b, task({ title: 'local', urgent: 1 }), task({ title: 'remote', urgent: 1 }));
    const now = task({ title: 'local', urgent: 0 });
    let record = first;
    for (const body of ['second', 'third']) {
      const remote = task({ title: 'remote', urgent: 1, body });
      const merge = mergeSinceConflict(record, now, remote);
      expect(merge).toMatchObject({ kind: 'conflict', paths: ['title'], suggested: { urgent: 0, body } });
      if (merge.kind !== 'conflict') return;
      record = { ...record, local: now, remote, suggested: merge.suggested ?? null, paths: merge.paths };
    }
    expect(resolvedTaskOf(record, { title: 'remote' }, now)).toMatchObject({
      title: 'remote',
      urgent: 0,
      body: 'third',
    });
  });
});
