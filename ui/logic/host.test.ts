import { afterEach, describe, expect, it, vi } from 'vitest';
import { Channel, type ChannelRegistry } from './channel';
import {
  BRIDGE_NAME,
  createChannel,
  downloadInstaller,
  getAppVersion,
  getPlatform,
  isDesktopHost,
  launchInstaller,
  openExternalUrl,
  scanInstalledProducts,
} from './host';

type Sink = (kind: 'message' | 'end', index: number, payload?: unknown) => void;

function fakeRegistry() {
  const sinks = new Map<number, Sink>();
  let next = 1;
  const registry: ChannelRegistry = {
    registerChannel: (sink) => {
      sinks.set(next, sink);
      return next++;
    },
    unregisterChannel: (id) => void sinks.delete(id),
  };
  return { registry, sinks };
}

/** The host as it sees a call: JSON arguments, channels as references it can send on. */
type Answer = (args: Record<string, unknown>, sinks: Map<number, Sink>) => unknown;

/** An answer is a value, or a function of the call that may send on its channels first. */
function installBridge(answers: Record<string, unknown> = {}) {
  const calls: Array<{ name: string; args: unknown }> = [];
  const { registry, sinks } = fakeRegistry();
  const bridge = {
    ...registry,
    invoke: vi.fn(async (name: string, args: unknown) => {
      // What crosses the bridge is JSON text.
      const sent = JSON.parse(JSON.stringify(args)) as Record<string, unknown>;
      calls.push({ name, args: sent });
      if (!(name in answers)) throw `command \`${name}\` not found`;
      const answer = answers[name];
      return typeof answer === 'function' ? (answer as Answer)(sent, sinks) : answer;
    }),
  };
  vi.stubGlobal('window', { [BRIDGE_NAME]: bridge, open: vi.fn() });
  return { calls, sinks };
}

afterEach(() => vi.unstubAllGlobals());

describe('progress channel', () => {
  it('delivers in index order, holds early messages, and survives an early end marker', () => {
    const { registry, sinks } = fakeRegistry();
    const seen: string[] = [];
    const channel = new Channel<string>(registry, (m) => seen.push(m));
    channel.push(0, 'a');
    channel.push(2, 'c');
    channel.end(4);
    expect(seen).toEqual(['a']);
    channel.push(1, 'b');
    expect(seen).toEqual(['a', 'b', 'c']);
    expect(sinks.has(channel.id)).toBe(true);
    channel.push(3, 'd');
    expect(seen).toEqual(['a', 'b', 'c', 'd']);
    expect(sinks.has(channel.id)).toBe(false);
    channel.push(4, 'late');
    channel.push(1, 'duplicate');
    expect(seen).toHaveLength(4);
  });

  it('travels as a reference inside the arguments and receives through the registry', () => {
    const { calls, sinks } = installBridge({ count: null });
    const seen: unknown[] = [];
    const channel = createChannel((m) => seen.push(m));
    sinks.get(channel.id)?.('message', 1, 'second');
    sinks.get(channel.id)?.('message', 0, 'first');
    sinks.get(channel.id)?.('end', 2);
    expect(seen).toEqual(['first', 'second']);
    expect(JSON.parse(JSON.stringify({ onEvent: channel }))).toEqual({ onEvent: { __channel__: channel.id } });
    expect(calls).toEqual([]);
  });
});

describe('page wrappers outside the host', () => {
  it('answers from the demonstration data and refuses installs', async () => {
    vi.stubGlobal('window', { open: vi.fn() });
    vi.stubGlobal('navigator', { platform: 'MacIntel' });
    expect(isDesktopHost()).toBe(false);
    expect(await getPlatform()).toBe('macos-universal');
    vi.stubGlobal('navigator', { platform: 'Win32' });
    expect(await getPlatform()).toBe('windows-x64');
    expect(await getAppVersion()).toBe('dev');

    const scanned = await scanInstalledProducts([
      { id: 'quillo', installTargets: [] },
      { id: 'tamsen', installTargets: [] },
      { id: 'varnel', installTargets: [] },
    ]);
    expect(scanned.map((p) => [p.productId, p.installed, p.version])).toEqual([
      ['quillo', false, undefined],
      ['tamsen', false, undefined],
      ['varnel', true, '1.0.9'],
    ]);
    expect(scanned[1]).toEqual({ productId: 'tamsen', installed: false, problems: [] });

    const release = { productId: 'varnel', version: '1', platform: 'windows-x64', url: 'https://x', sha256: 'a', installerKind: 'exe' };
    await expect(downloadInstaller(release)).rejects.toThrow('Installer launch requires the native desktop shell.');
    await expect(launchInstaller('C:\\x.exe')).rejects.toBeInstanceOf(Error);

    await openExternalUrl('https://halvane.test/');
    expect(window.open).toHaveBeenCalledWith('https://halvane.test/', '_blank', 'noopener,noreferrer');
  });
});

describe('page wrappers inside the host', () => {
  it('passes calls through the bridge and rejects with the bare host text', async () => {
    const { calls } = installBridge({
      get_platform: 'windows-x64',
      get_app_version: '0.1.9',
      scan_installed_products: [],
      download_installer: { path: '/d/v.exe', sha256: 'ab', sizeBytes: 2 },
      open_external_url: null,
    });
    expect(isDesktopHost()).toBe(true);
    expect(await getPlatform()).toBe('windows-x64');
    expect(await getAppVersion()).toBe('0.1.9');
    const release = { productId: 'varnel', version: '1', platform: 'windows-x64', url: 'https://x', sha256: 'a', installerKind: 'exe', channel: 'stable' };
    await downloadInstaller(release);
    await openExternalUrl('https://halvane.test/');
    await expect(launchInstaller('C:\\x.exe')).rejects.toBe('command `launch_installer` not found');
    expect(calls.map((c) => c.name)).toEqual([
      'get_platform',
      'get_app_version',
      'download_installer',
      'open_external_url',
      'launch_installer',
    ]);
    expect(calls[2]?.args).toEqual({ release, downloadUrl: null });
    expect(window.open).not.toHaveBeenCalled();
  });
});

describe('update and restart clients', () => {
  it('load on demand and speak the host operations with header pairs and a channel', async () => {
    const offer = { rid: 4, currentVersion: '0.1.9', version: '0.2.0', date: null, body: 'notes', rawJson: {} };
    const { calls } = installBridge({
      hub_update_check: offer,
      hub_update_download_and_install: (args: Record<string, unknown>, sinks: Map<number, Sink>) => {
        const sink = sinks.get((args.onEvent as { __channel__: number }).__channel__);
        sink?.('message', 0, { event: 'Started', data: { contentLength: null } });
        sink?.('end', 1);
        return null;
      },
    });
    const client = await import('./update-client');
    const found = await client.check({ timeout: 7000, headers: { 'X-Trace': '1' } });
    expect(calls[0]).toEqual({ name: 'hub_update_check', args: { timeout: 7000, headers: [['X-Trace', '1']] } });
    expect(found?.version).toBe('0.2.0');

    const events: unknown[] = [];
    await found?.downloadAndInstall((e) => events.push(e), { timeout: 120000 });
    const args = calls[1]?.args as { rid: number; onEvent: { __channel__: number }; timeout: number };
    expect(args.rid).toBe(4);
    expect(args.timeout).toBe(120000);
    expect(events).toEqual([{ event: 'Started', data: { contentLength: null } }]);
  });
});

describe('channels of settled calls', () => {
  const release = { productId: 'varnel', version: '1', platform: 'windows-x64', url: 'https://x', sha256: 'a', installerKind: 'exe', channel: 'stable' };
  const offer = { rid: 4, currentVersion: '0.1.9', version: '0.2.0', date: null, body: null, rawJson: {} };

  /** Sends one message on the call's channel and no end marker, then answers or refuses. */
  const reportOnce =
    (key: string, outcome: 'answers' | 'refuses'): Answer =>
    (args, sinks) => {
      sinks.get((args[key] as { __channel__: number }).__channel__)?.('message', 0, 'first');
      if (outcome === 'refuses') throw 'connection reset';
      return { path: '/d/v.exe', sha256: 'ab', sizeBytes: 2 };
    };

  const cases: Array<{ name: string; answer?: Answer; call: (receiver: (m: unknown) => void) => Promise<unknown>; command: string; seen: unknown[] }> = [
    {
      name: 'a download refused before the host used its channel',
      command: 'download_installer',
      call: (receiver) => downloadInstaller(release, null, { onProgress: receiver }),
      seen: [],
    },
    {
      name: 'a download that failed without an end marker',
      command: 'download_installer',
      answer: reportOnce('onProgress', 'refuses'),
      call: (receiver) => downloadInstaller(release, null, { onProgress: receiver }),
      seen: ['first'],
    },
    {
      name: 'a download that answered without an end marker',
      command: 'download_installer',
      answer: reportOnce('onProgress', 'answers'),
      call: (receiver) => downloadInstaller(release, null, { onProgress: receiver }),
      seen: ['first'],
    },
    {
      name: 'a Hub update refused before the host used its channel',
      command: 'hub_update_download_and_install',
      call: async (receiver) => new (await import('./update-client')).UpdateOffer(offer).downloadAndInstall(receiver),
      seen: [],
    },
  ];

  it.each(cases)('lets go of the receiver after $name', async ({ command, answer, call, seen }) => {
    const { calls, sinks } = installBridge(answer ? { [command]: answer } : {});
    const received: unknown[] = [];
    await call((message) => received.push(message)).catch(() => undefined);
    expect(calls.map((c) => c.name)).toEqual([command]);
    expect(received).toEqual(seen);
    expect([...sinks.keys()]).toEqual([]);
  });
});
