import { describe, expect, it } from 'vitest';
import {
  COMPLETED_VISIBILITY_KEY,
  completedFromSubtasks,
  moveWithin,
  placeGroup,
  readCompletedVisibility,
  shortDueDate,
  storeCompletedVisibility,
  tasksOfSection,
} from './boardLogic';
import type { Section, TaskCategory } from './types';

const TODAY = '2024-05-10';
const TOMORROW = '2024-05-11';

const tasks = [
  { id: 'work-today', category: 'work', scheduled_date: TODAY },
  { id: 'life-today', category: 'life', scheduled_date: TODAY },
  { id: 'none-today', category: null, scheduled_date: TODAY },
  { id: 'work-tomorrow', category: 'work', scheduled_date: TOMORROW },
  { id: 'work-pool', category: 'work', scheduled_date: null },
  { id: 'work-yesterday', category: 'work', scheduled_date: '2024-05-09' },
  { id: 'study-later', category: 'study', scheduled_date: '2024-06-01' },
] as const;

describe('tasksOfSection', () => {
  it.each<[Section, TaskCategory | null, string[]]>([
    ['today', null, ['work-today', 'life-today', 'none-today']],
    ['today', 'work', ['work-today']],
    ['today', 'study', []],
    ['tomorrow', null, ['work-tomorrow']],
    ['tomorrow', 'life', []],
    ['pool', null, tasks.map((t) => t.id)],
    ['pool', 'work', ['work-today', 'work-tomorrow', 'work-pool', 'work-yesterday']],
    ['pool', 'study', ['study-later']],
  ])('%s with category %s', (section, category, ids) => {
    expect(tasksOfSection(tasks, section, category, TODAY, TOMORROW).map((t) => t.id)).toEqual(ids);
  });
});

describe('completedFromSubtasks', () => {
  it.each([
    [[], 1],
    [[1, 1, 1], 1],
    [[1, 0, 1], 0],
    [[0], 0],
  ] as const)('%j gives %i', (flags, result) => {
    expect(completedFromSubtasks(flags.map((completed) => ({ completed })))).toBe(result);
  });
});

describe('shortDueDate', () => {
  it.each([
    [null, '截止'],
    ['', '截止'],
    ['2024-07-04', '07/04'],
    ['2025-01-09', '2025/01/09'],
    ['2023-12-31', '2023/12/31'],
  ])('%s reads %s', (date, text) => {
    expect(shortDueDate(date, TODAY)).toBe(text);
  });
});

describe('moveWithin', () => {
  const ids = ['a', 'b', 'c', 'd'];
  it.each([
    ['a', 'c', true, ['b', 'a', 'c', 'd']],
    ['a', 'c', false, ['b', 'c', 'a', 'd']],
    ['d', 'a', true, ['d', 'a', 'b', 'c']],
    ['b', 'd', false, ['a', 'c', 'd', 'b']],
    // Dropping where it already is moves nothing.
    ['b', 'c', true, null],
    ['b', 'a', false, null],
    ['b', 'b', true, null],
    ['x', 'a', true, null],
    ['a', 'x', true, null],
  ] as const)('%s onto %s (before: %s)', (dragged, target, before, result) => {
    expect(moveWithin(ids, dragged, target, before)).toEqual(result);
  });
});

describe('placeGroup', () => {
  it('puts the group into the places it held and leaves the others alone', () => {
    const all = ['a', 'x', 'b', 'y', 'c'].map((id) => ({ id }));
    expect(placeGroup(all, ['c', 'a', 'b']).map((t) => t.id)).toEqual(['c', 'x', 'a', 'y', 'b']);
  });
});

describe('completed visibility', () => {
  function storageWith(text: string | null, failing = false): Storage {
    const items = new Map<string, string>();
    if (text !== null) items.set(COMPLETED_VISIBILITY_KEY, text);
    return {
      getItem: (key: string) => {
        if (failing) throw new Error('storage refused');
        return items.get(key) ?? null;
      },
      setItem: (key: string, value: string) => {
        if (failing) throw new Error('storage refused');
        items.set(key, value);
      },
    } as Storage;
  }

  it.each([
    ['a missing key', storageWith(null), { today: true, tomorrow: false, pool: false }],
    ['broken JSON', storageWith('{today'), { today: true, tomorrow: false, pool: false }],
    ['a JSON array', storageWith('[false]'), { today: true, tomorrow: false, pool: false }],
    [
      'a text where a boolean belongs',
      storageWith('{"today":false,"pool":"x"}'),
      { today: false, tomorrow: false, pool: false },
    ],
    [
      'all three set',
      storageWith('{"today":false,"tomorrow":true,"pool":true}'),
      { today: false, tomorrow: true, pool: true },
    ],
    ['a storage that throws', storageWith(null, true), { today: true, tomorrow: false, pool: false }],
    ['no storage', undefined, { today: true, tomorrow: false, pool: false }],
  ])('reads %s', (_, storage, expected) => {
    expect(readCompletedVisibility(storage)).toEqual(expected);
  });

  it('stores the whole record and ignores a refusing storage', () => {
    const storage = storageWith(null);
    storeCompletedVisibility(storage, { today: false, tomorrow: true, pool: false });
    expect(storage.getItem(COMPLETED_VISIBILITY_KEY)).toBe('{"today":false,"tomorrow":true,"pool":false}');
    expect(() =>
      storeCompletedVisibility(storageWith(null, true), { today: true, tomorrow: true, pool: true }),
    ).not.toThrow();
  });
});
