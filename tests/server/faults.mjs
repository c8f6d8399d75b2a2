// Faults that tests arm through the control endpoints. Each fault matches
// requests by method and path prefix, lets `skip` matching requests pass, and
// then fires on the next `times` of them.
import { HttpError } from './http.mjs';

export const FAULT_KINDS = {
  // Answer with this status (500 unless given) before anything is done.
  status: 'before',
  // Wait delayMs, then handle the request as usual.
  delay: 'before',
  // Another device writes the task first, so the push meets a 409.
  'third-writer': 'before',
  // Serve the change page starting `overlap` changes before `after`.
  'repeat-changes': 'handler',
  // Do the work, then answer 2xx with an empty body.
  empty: 'after',
  // Do the work, then answer 2xx with a body that is not JSON.
  'non-json': 'after',
  // Do the work, then close the connection without any answer.
  'drop-after-commit': 'after',
};

export class FaultTable {
  constructor() {
    this.clear();
  }

  /** Disarms every fault and zeroes the counters. */
  clear() {
    this.disarm();
    this.injected = Object.fromEntries(Object.keys(FAULT_KINDS).map((kind) => [kind, 0]));
    this.nextId = 1;
  }

  /** Disarms the faults not yet fired; the counters stay. */
  disarm() {
    this.pending = [];
  }

  /** Validates and arms one fault; returns it with its id. */
  add(spec) {
    if (spec === null || typeof spec !== 'object' || !Object.hasOwn(FAULT_KINDS, spec.kind)) {
      throw new HttpError(400, `unknown fault kind; use one of ${Object.keys(FAULT_KINDS).join(', ')}`);
    }
    if (typeof spec.path !== 'string' || !spec.path.startsWith('/v1/')) {
      throw new HttpError(400, 'a fault needs a path prefix under /v1/');
    }
    if (spec.kind === 'third-writer' && !spec.path.startsWith('/v1/tasks/')) {
      throw new HttpError(400, 'a third writer needs the path of task operations');
    }
    const fault = {
      id: this.nextId++,
      method: spec.method ?? null,
      skip: spec.skip ?? 0,
      times: spec.times ?? 1,
      ...spec,
    };
    for (const name of ['skip', 'times', 'delayMs', 'overlap']) {
      if (fault[name] !== undefined && (!Number.isSafeInteger(fault[name]) || fault[name] < 0)) {
        throw new HttpError(400, `${name} must be a non-negative integer`);
      }
    }
    this.pending.push(fault);
    return fault;
  }

  /** The fault that fires for this request, if any; counts it as injected. */
  take(method, path) {
    for (const fault of this.pending) {
      if ((fault.method !== null && fault.method !== method) || !path.startsWith(fault.path)) continue;
      if (fault.skip > 0) {
        fault.skip -= 1;
        continue;
      }
      fault.times -= 1;
      if (fault.times <= 0) this.pending = this.pending.filter((other) => other !== fault);
      this.injected[fault.kind] += 1;
      return fault;
    }
    return null;
  }

  /**
   * Re-arms a fault that fired on a request that then failed before its
   * reply could be changed: it waits for the next matching request.
   */
  putBack(fault) {
    fault.times += 1;
    this.injected[fault.kind] -= 1;
    if (!this.pending.includes(fault)) this.pending.unshift(fault);
  }

  report() {
    return { pending: this.pending, injected: { ...this.injected } };
  }
}
