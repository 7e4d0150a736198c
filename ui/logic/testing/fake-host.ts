// Test-only page surroundings: a window and document that are plain event targets, and,
// when asked for, the host's bridge object with a command table of the test's choosing.
import { vi } from 'vitest';
import { BRIDGE_NAME, type HostBridge } from '../host';

type ChannelSink = Parameters<HostBridge['registerChannel']>[0];

export type CommandHandler = (args: Record<string, unknown>) => unknown;

export interface HostCall {
  name: string;
  args: Record<string, unknown>;
}

export class FakeHost implements HostBridge {
  readonly calls: HostCall[] = [];
  private readonly handlers = new Map<string, CommandHandler>();
  private nextChannel = 1;
  private readonly channels = new Map<number, ChannelSink>();

  on(name: string, handler: CommandHandler): this {
    this.handlers.set(name, handler);
    return this;
  }

  handlerOf(name: string): CommandHandler | undefined {
    return this.handlers.get(name);
  }

  /** A handler that throws a text makes the call reject with that bare text, as the host does. */
  async invoke(name: string, args: Record<string, unknown> = {}): Promise<unknown> {
    this.calls.push({ name, args });
    const handler = this.handlers.get(name);
    if (!handler) throw `command ${name} not found`;
    return handler(args);
  }

  registerChannel(sink: ChannelSink): number {
    const id = this.nextChannel++;
    this.channels.set(id, sink);
    return id;
  }

  unregisterChannel(id: number): void {
    this.channels.delete(id);
  }

  /** Sends a progress message on a channel the page passed, as the host would. */
  send(channel: { id: number }, index: number, payload: unknown): void {
    this.channels.get(channel.id)?.('message', index, payload);
  }

  names(): string[] {
    return this.calls.map((call) => call.name);
  }
}

/** An operating-system credential store held in a map. */
export function withKeyring(host: FakeHost, secrets = new Map<string, string>()): Map<string, string> {
  host
    .on('credential_store', ({ name, secret }) => void secrets.set(String(name), String(secret)))
    .on('credential_load', ({ name }) => secrets.get(String(name)) ?? null)
    .on('credential_delete', ({ name }) => void secrets.delete(String(name)));
  return secrets;
}

export class FakeDocument extends EventTarget {
  hidden = false;
}

export interface FakePage {
  /** `open` records the addresses a plain browser would open in a new tab. */
  window: EventTarget & { open: ReturnType<typeof vi.fn> };
  document: FakeDocument;
  storage: Map<string, string> & { getItem(key: string): string | null; setItem(key: string, value: string): void; removeItem(key: string): void };
}

function memoryStorage(): FakePage['storage'] {
  const map = new Map<string, string>() as FakePage['storage'];
  map.getItem = (key) => map.get(key) ?? null;
  map.setItem = (key, value) => void map.set(key, value);
  map.removeItem = (key) => void map.delete(key);
  return map;
}

/** Installs window and document globals; with a host, the page runs "inside the Hub". Undo with vi.unstubAllGlobals(). */
export function installPage(host?: FakeHost): FakePage {
  const window = Object.assign(new EventTarget(), { open: vi.fn() });
  if (host) Object.assign(window, { [BRIDGE_NAME]: host });
  const document = new FakeDocument();
  vi.stubGlobal('window', window);
  vi.stubGlobal('document', document);
  return { window, document, storage: memoryStorage() };
}
