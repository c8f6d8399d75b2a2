import type { SimDevice } from './device';

// The local places of tasks and subtasks against a server that keeps no sort
// orders. Nothing carries a place from one device to the other then, so each
// device's places are its own: what its own edits and reorders left, and for
// a task or subtask that came from elsewhere (new here, or back after it was
// gone here) the place of a new row, 0. Whatever the device takes from the
// server afterwards (an applied or merged change, a rebase, a resolution)
// must leave every place as it was. A resolution that brings back a subtask
// gone here brings it back as the recorded merge had it, place and all.

export const placeKey = (taskId: string, subtaskId?: string) =>
  subtaskId === undefined ? taskId : `${taskId}|${subtaskId}`;

export class LocalPlaces {
  /** Device name -> task or subtask key -> the place it holds there. */
  private readonly places = new Map<string, Map<string, number>>();
  /** Places compared so far. */
  checked = 0;

  private of(device: SimDevice): Map<string, number> {
    let places = this.places.get(device.name);
    if (!places) this.places.set(device.name, (places = new Map()));
    return places;
  }

  private async read(
    device: SimDevice,
    taskId: string,
  ): Promise<{ task: number | null; subtasks: Map<string, number> }> {
    const [task] = await device.select<{ sort_order: number }>('SELECT sort_order FROM tasks WHERE id=$1', [taskId]);
    const subtasks = await device.select<{ id: string; sort_order: number }>(
      'SELECT id,sort_order FROM subtasks WHERE task_id=$1',
      [taskId],
    );
    return {
      task: task ? Number(task.sort_order) : null,
      subtasks: new Map(subtasks.map((row) => [row.id, Number(row.sort_order)])),
    };
  }

  /** Forgets what the device held of a task, and returns the places it held. */
  private take(device: SimDevice, taskId: string): Map<string, number> {
    const places = this.of(device);
    const held = new Map<string, number>();
    for (const [name, place] of places)
      if (name === taskId || name.startsWith(`${taskId}|`)) {
        held.set(name, place);
        places.delete(name);
      }
    return held;
  }

  /** After the device's own edit of a task: its places are what the edit left. */
  async edited(device: SimDevice, taskId: string): Promise<void> {
    this.take(device, taskId);
    const now = await this.read(device, taskId);
    if (now.task === null) return;
    const places = this.of(device);
    places.set(placeKey(taskId), now.task);
    for (const [id, place] of now.subtasks) places.set(placeKey(taskId, id), place);
  }

  /** After the device's own reorder of its tasks. */
  async reordered(device: SimDevice): Promise<void> {
    const places = this.of(device);
    for (const row of await device.select<{ id: string; sort_order: number }>('SELECT id,sort_order FROM tasks'))
      places.set(placeKey(row.id), Number(row.sort_order));
  }

  /** After the device wrote a task it took from the server: the places that moved. */
  async written(device: SimDevice, taskId: string, returning?: Map<string, number>): Promise<string[]> {
    const held = this.take(device, taskId);
    const now = await this.read(device, taskId);
    if (now.task === null) return [];
    const failures: string[] = [];
    const places = this.of(device);
    const compare = (name: string, what: string, place: number) => {
      this.checked += 1;
      const back = returning?.get(name);
      const wanted = held.get(name) ?? back ?? 0;
      const why = held.has(name) ? 'its place here' : back !== undefined ? 'back as the resolution has it' : 'new here';
      if (place !== wanted)
        failures.push(
          `P1 ${device.name}: ${what} is at place ${place} after a write of the server's version, ` +
            `expected ${wanted} (${why})`,
        );
      places.set(name, place);
    };
    compare(placeKey(taskId), `task ${taskId}`, now.task);
    for (const [id, place] of now.subtasks) compare(placeKey(taskId, id), `subtask ${id} of ${taskId}`, place);
    return failures;
  }
}
