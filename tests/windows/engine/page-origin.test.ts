// Only the Hub answers for the page's origin: what the page could ask of it that the window's
// request handler never sees (a socket, workers) is refused by the page's policy, and what
// the handler sees is answered by it, a missing file with 404. The relay maps the origin's
// host to a listener of its own, so anything let go to the network shows there.
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startRelay, type Relay } from './relay';
import { repoRoot, startWindowsHub, type WindowsHub } from './windows-hub';

// Each probe settles on the browser's own answer (an event, a rejection or a thrown error).
const PROBES = `(async () => {
  const settles = (start) => new Promise((resolve) => {
    try {
      start(resolve);
    } catch (error) {
      resolve('refused: ' + error.name);
    }
  });
  return {
    socket: await settles((resolve) => {
      const socket = new WebSocket('ws://halvane-hub.localhost/socket');
      socket.onopen = () => resolve('open');
      socket.onerror = () => resolve('error');
    }),
    worker: await settles((resolve) => {
      const worker = new Worker('/worker.js');
      worker.onerror = () => resolve('error');
      worker.onmessage = () => resolve('ran');
    }),
    sharedWorker: await settles((resolve) => {
      const worker = new SharedWorker('/shared-worker.js');
      worker.onerror = () => resolve('error');
    }),
    serviceWorker: await settles((resolve) =>
      navigator.serviceWorker.register('/service-worker.js').then(() => resolve('registered'), (error) => resolve('refused: ' + error.name)),
    ),
    missingFile: await settles((resolve) => {
      const image = new Image();
      image.onload = () => resolve('loaded');
      image.onerror = () => resolve('error');
      image.src = '/assets/missing.png';
    }),
  };
})()`;

describe("the page's origin in a real Chromium", () => {
  let relay: Relay;
  let hub: WindowsHub;

  beforeAll(async () => {
    relay = await startRelay();
    hub = startWindowsHub(join(repoRoot, 'tests/windows/engine/page_origin.jsonl'), relay.address);
    await Promise.race([relay.connected(), hub.ended.then(() => Promise.reject(new Error('the Hub ended before its web view started')))]);
  });

  afterAll(async () => {
    await relay?.close();
    hub?.remove();
  });

  it('answers only from the Hub: a socket, workers and a missing file of the origin never reach the network', async () => {
    await relay.page.locator('.auth-panel').waitFor({ timeout: 60_000 });
    const settled = await relay.page.evaluate<Record<string, string>>(PROBES);
    expect(settled.socket).not.toBe('open');
    expect(settled.worker).not.toBe('ran');
    expect(settled.serviceWorker).not.toBe('registered');
    expect(settled.missingFile).toBe('error');
    expect(relay.reachedNetwork).toEqual([]);
    await relay.step({ step: 'window', message: 'close' });
    expect(await hub.ended).toBe(0);
    expect(await hub.check()).toBe('');
  });
});
