import { Channel, invoke as nativeInvoke } from '../../native';

// The updater's operations in the shell, as the page calls them.

type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data?: unknown };

export interface CheckReply {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
  rawJson: Record<string, unknown>;
}

export interface UpdaterBridge {
  invoke: Invoke;
  /** Opens an ordered channel for the download's progress. */
  channel(onMessage: (message: DownloadEvent) => void): { id: number; close(): void };
}

export const nativeBridge: UpdaterBridge = {
  invoke: (cmd, args) => nativeInvoke(cmd, args),
  channel: (onMessage) => new Channel<DownloadEvent>(onMessage),
};

/** A pending update found by a check, with the bytes of its download once there are any. */
export class UpdateHandle {
  readonly available = true;
  readonly rid: number;
  readonly currentVersion: string;
  readonly version: string;
  readonly date: string | null;
  readonly body: string | null;
  readonly rawJson: Record<string, unknown>;
  downloadedBytes: number | undefined;

  constructor(
    reply: CheckReply,
    private readonly bridge: UpdaterBridge,
  ) {
    this.rid = reply.rid;
    this.currentVersion = reply.currentVersion;
    this.version = reply.version;
    this.date = reply.date;
    this.body = reply.body;
    this.rawJson = reply.rawJson;
  }

  async download(onEvent: (event: DownloadEvent) => void, timeout: number): Promise<void> {
    const channel = this.bridge.channel(onEvent);
    try {
      const bytes = (await this.bridge.invoke('plugin:updater|download', {
        onEvent: channel.id,
        rid: this.rid,
        timeout,
      })) as number;
      if (this.downloadedBytes !== undefined) {
        await release(this.bridge, this.downloadedBytes);
      }
      this.downloadedBytes = bytes;
    } finally {
      channel.close();
    }
  }

  /** Starts the installer; on success the program ends and this never settles. */
  async install(): Promise<void> {
    if (this.downloadedBytes === undefined) throw new Error('Update.install called before Update.download');
    const bytesRid = this.downloadedBytes;
    try {
      await this.bridge.invoke('plugin:updater|install', {
        updateRid: this.rid,
        bytesRid,
        restartAfterInstall: true,
      });
    } finally {
      this.downloadedBytes = undefined;
    }
  }

  /** Releases the downloaded bytes, then the update itself. */
  async close(): Promise<void> {
    if (this.downloadedBytes !== undefined) {
      const bytes = this.downloadedBytes;
      this.downloadedBytes = undefined;
      await release(this.bridge, bytes);
    }
    await this.bridge.invoke('plugin:resources|close', { rid: this.rid });
  }
}

async function release(bridge: UpdaterBridge, rid: number): Promise<void> {
  try {
    await bridge.invoke('plugin:resources|close', { rid });
  } catch {
    // A resource that is already gone needs no release.
  }
}

export async function checkForUpdateNative(bridge: UpdaterBridge, timeout: number): Promise<UpdateHandle | null> {
  const reply = (await bridge.invoke('plugin:updater|check', { timeout })) as CheckReply | null;
  return reply ? new UpdateHandle(reply, bridge) : null;
}
