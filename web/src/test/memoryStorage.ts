// Local storage in memory that can be made to refuse reads or writes, as a
// full or locked-down storage does.

export class MemoryStorage implements Storage {
  private items = new Map<string, string>();
  /** When set, getItem throws it. */
  readError: unknown = undefined;
  /** When set, setItem and removeItem throw it. */
  writeError: unknown = undefined;
  writes = 0;

  constructor(initial: Record<string, string> = {}) {
    for (const [key, value] of Object.entries(initial)) this.items.set(key, value);
  }

  get length(): number {
    return this.items.size;
  }

  key(index: number): string | null {
    return [...this.items.keys()][index] ?? null;
  }

  getItem(key: string): string | null {
    if (this.readError !== undefined) throw this.readError;
    return this.items.get(key) ?? null;
  }

  setItem(key: string, value: string): void {
    if (this.writeError !== undefined) throw this.writeError;
    this.writes += 1;
    this.items.set(key, String(value));
  }

  removeItem(key: string): void {
    if (this.writeError !== undefined) throw this.writeError;
    this.items.delete(key);
  }

  clear(): void {
    this.items.clear();
  }

  /** The stored JSON value of a key, read past any injected failure. */
  json(key: string): unknown {
    const text = this.items.get(key);
    return text === undefined ? undefined : JSON.parse(text);
  }
}
