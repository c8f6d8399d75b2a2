import { invoke } from './transport';

// The shell's SQL bridge in the form of handles: one handle per loaded
// database URL ("sqlite:notes.db", "sqlite:account-….db").

export interface ExecuteResult {
  rowsAffected: number;
  lastInsertId: number;
}

export interface LoadOptions {
  autoCreate?: boolean;
}

export class SqlDatabase {
  private constructor(readonly path: string) {}

  /** Opens the database of the URL; replies with the URL, which becomes the handle's path. */
  static async load(url: string, options?: LoadOptions): Promise<SqlDatabase> {
    const args: Record<string, unknown> = { db: url };
    if (options) args.options = options;
    const path = await invoke<string>('plugin:sql|load', args);
    return new SqlDatabase(path);
  }

  /** A handle for a URL without loading it (the bridge refuses it until it is loaded). */
  static get(url: string): SqlDatabase {
    return new SqlDatabase(url);
  }

  async execute(query: string, values: unknown[] = []): Promise<ExecuteResult> {
    const [rowsAffected, lastInsertId] = await invoke<[number, number]>('plugin:sql|execute', {
      db: this.path,
      query,
      values,
    });
    return { rowsAffected, lastInsertId };
  }

  select<T = Record<string, unknown>>(query: string, values: unknown[] = []): Promise<T[]> {
    return invoke<T[]>('plugin:sql|select', { db: this.path, query, values });
  }

  close(): Promise<boolean> {
    return invoke<boolean>('plugin:sql|close', { db: this.path });
  }
}
