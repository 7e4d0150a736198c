// The bridge script that the host puts into every document, run as the web view runs it.
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { BRIDGE_NAME } from '../../ui/logic/host';

type Sink = (kind: string, index: number, payload?: unknown) => void;

interface Bridge {
  invoke(name: string, args?: unknown): Promise<unknown>;
  registerChannel(sink: Sink): number;
  _reply(id: string, ok: boolean, payload: unknown): void;
  _channel(id: number, kind: string, index: number, payload?: unknown): void;
}

const source = readFileSync(new URL('../../host/src/shell/bridge_script.cpp', import.meta.url), 'utf8');
const script = /R"JS\(([\s\S]*)\)JS"/.exec(source)![1]!;

/** One page load in a GTK web view: a fresh window, the script, and what the page posted. */
function loadDocument() {
  const posted: Array<{ id: string; cmd: string; args: unknown }> = [];
  const window: Record<string, unknown> = {
    webkit: { messageHandlers: { halvaneHub: { postMessage: (text: string) => posted.push(JSON.parse(text)) } } },
  };
  window.top = window;
  new Function('window', script)(window);
  return { bridge: window[BRIDGE_NAME] as Bridge, posted };
}

describe('bridge script', () => {
  it('gives each document its own call and channel ids, so a reply or message for the last one reaches nothing', async () => {
    const before = loadDocument();
    before.bridge.invoke('download_installer');
    const beforeChannel = before.bridge.registerChannel(() => undefined);

    const after = loadDocument();
    const received: unknown[] = [];
    const channel = after.bridge.registerChannel((kind, index, payload) => received.push([kind, index, payload]));
    const second = after.bridge.registerChannel(() => undefined);
    let answered = false;
    const call = after.bridge.invoke('get_platform').then(() => (answered = true));

    expect(channel).not.toBe(beforeChannel);
    expect(second).not.toBe(channel);
    expect(after.posted[0]!.id).not.toBe(before.posted[0]!.id);
    after.bridge._channel(beforeChannel, 'message', 0, { received: 1, total: 2 });
    after.bridge._reply(before.posted[0]!.id, true, 'stale');
    await Promise.resolve();
    expect([received, answered]).toEqual([[], false]);

    after.bridge._channel(channel, 'message', 0, 'own');
    after.bridge._reply(after.posted[0]!.id, true, 'windows-x64');
    await call;
    expect([received, answered]).toEqual([[['message', 0, 'own']], true]);
  });

  it('keeps channel ids whole numbers that JSON carries exactly', () => {
    const { bridge } = loadDocument();
    const id = bridge.registerChannel(() => undefined);
    expect(Number.isSafeInteger(id) && id > 0).toBe(true);
    expect(JSON.parse(JSON.stringify({ __channel__: id })).__channel__).toBe(id);
  });
});
