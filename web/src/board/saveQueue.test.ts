import { describe, expect, it } from 'vitest';
import { createSaveQueue } from './saveQueue';

// A write that the test settles by hand, recording each run's arguments.
function controlledWrite(name: string, log: string[]) {
  const runs: Array<{ time: Date; operationId: string; resolve: () => void; reject: (e: unknown) => void }> = [];
  const write = (time: Date, operationId: string) =>
    new Promise<void>((resolve, reject) => {
      log.push(name);
      runs.push({ time, operationId, resolve, reject });
    });
  return { write, runs };
}

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

function queueWithClock() {
  let n = 0;
  return createSaveQueue({
    now: () => new Date(Date.UTC(2024, 0, 1, 0, 0, n)),
    newOperationId: () => `op-${++n}`,
  });
}

describe('SaveQueue', () => {
  it('runs writes one at a time in order, counting down', async () => {
    const queue = queueWithClock();
    const log: string[] = [];
    const writes = ['a', 'b', 'c'].map((name) => controlledWrite(name, log));
    writes.forEach((w) => queue.enqueue(w.write));
    expect(queue.pendingCount.value).toBe(3);
    const counts: number[] = [];
    for (const w of writes) {
      await tick();
      expect(w.runs).toHaveLength(1);
      // Only the running write has started.
      expect(log).toEqual(['a', 'b', 'c'].slice(0, log.length));
      counts.push(queue.pendingCount.value);
      w.runs[0].resolve();
    }
    await queue.flush();
    expect(counts).toEqual([3, 2, 1]);
    expect(queue.pendingCount.value).toBe(0);
    expect(queue.hasPending()).toBe(false);
  });

  it.each([
    ['a native error text', 'UNIQUE constraint failed: tasks.id', 'UNIQUE constraint failed: tasks.id'],
    ['an error of the page', new Error('boom'), 'Error: boom'],
  ])('stops at a failure (%s) and retries the same write first', async (_, failure, shown) => {
    const queue = queueWithClock();
    const log: string[] = [];
    const [first, second, third, fourth] = ['1', '2', '3', '4'].map((name) => controlledWrite(name, log));
    queue.enqueue(first.write);
    queue.enqueue(second.write);
    queue.enqueue(third.write);
    await tick();
    first.runs[0].resolve();
    await tick();
    second.runs[0].reject(failure);
    await queue.flush();

    expect(queue.saveError.value).toBe(`保存失败：${shown}。请检查磁盘后重试，未保存的修改仍在窗口中。`);
    expect(queue.pendingCount.value).toBe(2);
    expect(third.runs).toHaveLength(0);

    // A write queued while stopped waits.
    queue.enqueue(fourth.write);
    await tick();
    expect(log).toEqual(['1', '2']);
    expect(queue.pendingCount.value).toBe(3);

    queue.retry();
    expect(queue.saveError.value).toBe('');
    await tick();
    expect(second.runs).toHaveLength(2);
    expect(second.runs[1].time).toEqual(second.runs[0].time);
    expect(second.runs[1].operationId).toBe(second.runs[0].operationId);
    second.runs[1].resolve();
    await tick();
    third.runs[0].resolve();
    await tick();
    fourth.runs[0].resolve();
    await queue.flush();
    expect(log).toEqual(['1', '2', '2', '3', '4']);
    expect(queue.hasPending()).toBe(false);
  });

  it('lets a flush join the run in progress instead of starting another', async () => {
    const queue = queueWithClock();
    const log: string[] = [];
    const w = controlledWrite('a', log);
    queue.enqueue(w.write);
    const first = queue.flush();
    const second = queue.flush();
    expect(second).toBe(first);
    await tick();
    w.runs[0].resolve();
    await Promise.all([first, second]);
    expect(log).toEqual(['a']);
  });

  it('tries a failed write once more on flush and resolves either way', async () => {
    const queue = queueWithClock();
    const log: string[] = [];
    const w = controlledWrite('a', log);
    queue.enqueue(w.write);
    await tick();
    w.runs[0].reject('disk I/O error');
    await queue.flush();

    const again = queue.flush();
    await tick();
    w.runs[1].reject('disk I/O error');
    await expect(again).resolves.toBeUndefined();
    expect(queue.hasPending()).toBe(true);
    expect(queue.saveError.value).toContain('disk I/O error');

    const third = queue.flush();
    await tick();
    w.runs[2].resolve();
    await third;
    expect(queue.hasPending()).toBe(false);
    expect(queue.saveError.value).toBe('');
  });

  it('starts a new run for a write queued after an empty flush', async () => {
    const queue = queueWithClock();
    await queue.flush();
    const log: string[] = [];
    const w = controlledWrite('a', log);
    queue.enqueue(w.write);
    await tick();
    expect(log).toEqual(['a']);
    w.runs[0].resolve();
    await queue.flush();
    expect(queue.hasPending()).toBe(false);
  });
});
