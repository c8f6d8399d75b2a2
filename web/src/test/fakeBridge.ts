import type { Transport } from '../native';

// A stand-in for the shell's SQL bridge in unit tests: it records every call,
// knows which URLs are loaded and which files exist, answers selects from a
// function the test gives, and fails the calls the test names. What the real
// bridge and schema do with the statements is covered by the tests that run
// against the test host.

export interface BridgeCall {
  cmd: string;
  args: Record<string, unknown>;
}

type Rows = Record<string, unknown>[];

export class FakeBridge {
  readonly calls: BridgeCall[] = [];
  readonly loaded = new Set<string>();
  /** Files that exist; a load with autoCreate false of any other fails. */
  readonly files = new Set<string>(['sqlite:notes.db']);
  rows: (db: string, query: string, values: unknown[]) => Rows = () => [];
  private failures: Array<{ match: (call: BridgeCall) => boolean; error: string }> = [];

  /** Fails the next call that matches with the error text, once. */
  failNext(match: (call: BridgeCall) => boolean, error: string): void {
    this.failures.push({ match, error });
  }

  callsOf(cmd: string): BridgeCall[] {
    return this.calls.filter((call) => call.cmd === cmd);
  }

  readonly transport: Transport = async (cmd, args) => {
    const call = { cmd, args };
    this.calls.push(call);
    const failure = this.failures.findIndex((f) => f.match(call));
    if (failure >= 0) {
      const [{ error }] = this.failures.splice(failure, 1);
      throw error;
    }
    const db = args.db as string;
    switch (cmd) {
      case 'plugin:sql|load': {
        const options = args.options as { autoCreate?: boolean } | undefined;
        if (options?.autoCreate === false && !this.files.has(db)) throw `file of ${db} does not exist`;
        this.files.add(db);
        this.loaded.add(db);
        return db;
      }
      case 'plugin:sql|close':
        return this.loaded.delete(db);
      case 'plugin:sql|execute':
        if (!this.loaded.has(db)) throw `database ${db} is not loaded`;
        return [1, 1];
      case 'plugin:sql|select':
        if (!this.loaded.has(db)) throw `database ${db} is not loaded`;
        return this.rows(db, args.query as string, (args.values as unknown[]) ?? []);
      default:
        throw `unknown command ${cmd}`;
    }
  };
}
