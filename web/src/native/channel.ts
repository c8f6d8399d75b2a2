import { registerCallback, unregisterCallback, type ChannelMessage } from './events';

// An ordered stream of messages from one native operation (the updater's
// download progress). The shell numbers the messages; they may reach the
// page out of order, so a message that arrives early is held until all its
// predecessors have been delivered. The operation takes the channel's `id`.
export class Channel<T = unknown> {
  readonly id: number;
  private next = 0;
  private readonly held = new Map<number, T>();

  constructor(private readonly onMessage: (message: T) => void) {
    this.id = registerCallback((raw) => this.receive(raw as ChannelMessage));
  }

  private receive({ index, message }: ChannelMessage): void {
    if (index < this.next) return;
    this.held.set(index, message as T);
    while (this.held.has(this.next)) {
      const ready = this.held.get(this.next) as T;
      this.held.delete(this.next);
      this.next += 1;
      this.onMessage(ready);
    }
  }

  /** Stops delivery; later messages are dropped. */
  close(): void {
    unregisterCallback(this.id);
    this.held.clear();
  }
}
