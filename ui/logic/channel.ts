// A progress channel: the host numbers its messages from 0 and ends with a marker that
// carries the next index. Messages can overtake each other on the way, so early ones are
// held until every lower index has been delivered.

export type ChannelReceiver<T> = (message: T) => void;

export interface ChannelRegistry {
  registerChannel(sink: (kind: 'message' | 'end', index: number, payload?: unknown) => void): number;
  unregisterChannel(id: number): void;
}

export class Channel<T = unknown> {
  readonly id: number;
  private next = 0;
  private endIndex: number | undefined;
  private readonly held = new Map<number, T>();
  private closed = false;

  constructor(
    private readonly registry: ChannelRegistry,
    private readonly receiver: ChannelReceiver<T>,
  ) {
    this.id = registry.registerChannel((kind, index, payload) => {
      if (kind === 'end') this.end(index);
      else this.push(index, payload as T);
    });
  }

  push(index: number, message: T): void {
    if (this.closed || index < this.next || this.held.has(index)) return;
    this.held.set(index, message);
    while (this.held.has(this.next)) {
      const ready = this.held.get(this.next) as T;
      this.held.delete(this.next);
      this.next += 1;
      this.receiver(ready);
    }
    this.closeIfComplete();
  }

  end(index: number): void {
    if (this.closed) return;
    this.endIndex = index;
    this.closeIfComplete();
  }

  /** Lets go of the receiver; whatever arrives later is dropped. */
  close(): void {
    if (this.closed) return;
    this.closed = true;
    this.held.clear();
    this.registry.unregisterChannel(this.id);
  }

  /** How the channel travels inside a command's arguments. */
  toJSON(): { __channel__: number } {
    return { __channel__: this.id };
  }

  private closeIfComplete(): void {
    if (this.endIndex !== undefined && this.next >= this.endIndex) this.close();
  }
}
