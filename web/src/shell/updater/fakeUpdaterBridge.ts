import type { CheckReply, DownloadEvent, UpdaterBridge } from './updateHandle';

// The shell's updater in memory: each check, download and install answers
// from a script the test sets; every call is recorded.

type Answer<T> = T | { reject: unknown } | (() => Promise<T>);

export function offer(version: string, rid: number): CheckReply {
  return { rid, currentVersion: '0.7.0', version, date: null, body: null, rawJson: { version } };
}

export class FakeUpdaterBridge implements UpdaterBridge {
  readonly calls: { cmd: string; args: Record<string, unknown> }[] = [];
  checks: Answer<CheckReply | null>[] = [];
  downloadEvents: DownloadEvent[] = [];
  download: Answer<number> = 100;
  install: Answer<null> = () => new Promise<null>(() => {});
  closeFails = false;
  private channels = new Map<number, (m: DownloadEvent) => void>();
  private nextChannel = 1;

  channel(onMessage: (message: DownloadEvent) => void) {
    const id = this.nextChannel++;
    this.channels.set(id, onMessage);
    return { id, close: () => this.channels.delete(id) };
  }

  /** The resource ids released, in order. */
  get closed(): unknown[] {
    return this.calls.filter((c) => c.cmd === 'plugin:resources|close').map((c) => c.args.rid);
  }

  count(cmd: string): number {
    return this.calls.filter((c) => c.cmd === `plugin:updater|${cmd}`).length;
  }

  readonly invoke = async (cmd: string, args: Record<string, unknown> = {}): Promise<unknown> => {
    this.calls.push({ cmd, args });
    await Promise.resolve();
    switch (cmd) {
      case 'plugin:updater|check':
        return answer(this.checks.shift() ?? null);
      case 'plugin:updater|download': {
        const send = this.channels.get(args.onEvent as number);
        for (const e of this.downloadEvents) send?.(e);
        return answer(this.download);
      }
      case 'plugin:updater|install':
        return answer(this.install);
      case 'plugin:resources|close':
        if (this.closeFails) throw '资源不存在';
        return null;
      default:
        throw `unknown command ${cmd}`;
    }
  };
}

async function answer<T>(a: Answer<T>): Promise<T> {
  if (typeof a === 'function') return (a as () => Promise<T>)();
  if (a && typeof a === 'object' && 'reject' in a) throw a.reject;
  return a as T;
}
