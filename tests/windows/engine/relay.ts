// The browser behind the WebView2 double's engine mode: Debian's Chromium, which WebView2
// embeds, driven through its DevTools protocol. The double (inside halvane-hub.exe under Wine)
// connects over loopback TCP and speaks JSON lines: it sends the Hub's WebView2 calls as
// "op" lines, and gets the browser's events as "event" lines. See the README's Windows section.
import { chromium, type BrowserContext, type CDPSession, type Download, type Page } from 'playwright-core';
import { mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync } from 'node:fs';
import { createServer, type Server, type Socket } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromiumArgs, chromiumPath } from '../../support/chromium';
import { holdPopups } from './popups';

type Line = Record<string, unknown>;

const PAGE_ORIGIN = 'http://halvane-hub.localhost';

// The binding behind chrome.webview: never reachable by the page once the shim has it.
const BINDING = '__hubDoublePost';

// window.chrome.webview as WebView2 gives it to every frame: postMessage of a value JSON can
// carry, and 'message' events whose data is the value the host posted.
const SHIM = `(() => {
  const post = globalThis[${JSON.stringify(BINDING)}];
  if (typeof post !== 'function') return;
  delete globalThis[${JSON.stringify(BINDING)}];
  const listeners = new Set();
  const webview = Object.freeze({
    postMessage(message) {
      const json = JSON.stringify(message);
      if (json === undefined) throw new TypeError('postMessage: the message is not JSON');
      post(json);
    },
    addEventListener(type, listener) {
      if (type === 'message' && typeof listener === 'function') listeners.add(listener);
    },
    removeEventListener(type, listener) {
      if (type === 'message') listeners.delete(listener);
    },
  });
  Object.defineProperty(globalThis, '__hubDoubleDeliver', {
    value: (data) => {
      const event = new MessageEvent('message', { data });
      for (const listener of [...listeners]) {
        try {
          listener.call(webview, event);
        } catch (error) {
          setTimeout(() => { throw error; });
        }
      }
    },
  });
  const chrome = globalThis.chrome ?? {};
  Object.defineProperty(chrome, 'webview', { value: webview, enumerable: true });
  if (!globalThis.chrome) Object.defineProperty(globalThis, 'chrome', { value: chrome });
})();`;

export interface Relay {
  /** Where the double connects (HUB_WEBVIEW2_DOUBLE_RELAY=127.0.0.1:PORT). */
  address: string;
  /** Chromium's DevTools port, for a WebDriver to attach with debuggerAddress. */
  debuggingPort: number;
  page: Page;
  /** What the page logged as an error, and the exceptions it did not catch. */
  errors: string[];
  /** The first line of each request of the page's origin that reached the network. */
  reachedNetwork: string[];
  /** Resolves once a Hub's double has connected (the count of connections so far). */
  connected(count?: number): Promise<void>;
  /** With HUB_SCREENSHOTS set, saves what the page shows there as windows-NAME.png. */
  screenshot(name: string): Promise<void>;
  /** Ends the browser's main process, as a crash would: its renderers go with it. */
  killBrowser(): void;
  /** Ends the page's renderer process, as a crash would. Playwright's page stays crashed after it. */
  crashRenderer(): void;
  /** The value of an expression in the top frame's page, through the relay's own session. */
  evaluate<T>(expression: string): Promise<T | undefined>;
  /** Plays one of the window's own steps in the double ("window", "window_rect", ...). */
  step(step: Line): Promise<void>;
  close(): Promise<void>;
}

async function freePort(): Promise<number> {
  const server = createServer();
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const address = server.address();
  await new Promise<void>((resolve) => server.close(() => resolve()));
  return typeof address === 'object' && address ? address.port : 0;
}

function parseHeaders(raw: string): { name: string; value: string }[] {
  return raw
    .split('\r\n')
    .filter((line) => line.includes(':'))
    .map((line) => {
      const colon = line.indexOf(':');
      return { name: line.slice(0, colon).trim(), value: line.slice(colon + 1).trim() };
    });
}

/** `profile`: a Chromium profile kept by the caller, so that the page's storage outlives a restart. */
export async function startRelay(options: { headless?: boolean; profile?: string } = {}): Promise<Relay> {
  const profile = options.profile ?? mkdtempSync(join(tmpdir(), 'hub-engine-chromium-'));
  const debuggingPort = await freePort();
  // The page's host is a *.localhost name, which Chromium resolves to 127.0.0.1 (port 80):
  // mapped to a listener of the relay's own, whatever of the origin the Hub let go to the
  // network (a request it did not answer, a socket, a worker) is seen here, and no other
  // program of this machine answers it.
  const reachedNetwork: string[] = [];
  let recordStray: (request: string) => void = () => {};
  const strayClients = new Set<Socket>();
  const strays = createServer((client) => {
    strayClients.add(client);
    client.on('close', () => strayClients.delete(client));
    client.once('data', (chunk: Buffer) => {
      const request = chunk.toString('latin1').split('\r\n')[0] ?? '';
      reachedNetwork.push(request);
      recordStray(request);
      client.end('HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
    });
    client.on('error', () => {});
  });
  await new Promise<void>((resolve) => strays.listen(0, '127.0.0.1', resolve));
  const strayAddress = strays.address();
  const strayPort = typeof strayAddress === 'object' && strayAddress ? strayAddress.port : 0;
  const pageHost = new URL(PAGE_ORIGIN).hostname;
  const context: BrowserContext = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: options.headless ?? true,
    args: [...chromiumArgs, `--remote-debugging-port=${debuggingPort}`, `--host-resolver-rules=MAP ${pageHost} 127.0.0.1:${strayPort}`],
    // The window's bounds come from the Hub's put_Bounds.
    viewport: null,
  });
  const page = context.pages()[0] ?? (await context.newPage());
  const cdp: CDPSession = await context.newCDPSession(page);
  const errors: string[] = [];

  let socket: Socket | undefined;
  let connections = 0;
  const connectionWaiters: { count: number; resolve: () => void }[] = [];
  const steps = new Map<number, () => void>();
  let nextStep = 1;
  const frames = new Map<string, string>();
  const contexts = new Map<number, string>();
  let mainFrame = '';

  const send = (line: Line) => {
    socket?.write(JSON.stringify(line) + '\n');
  };
  // Notes of the relay's own set-up come before any double connects: kept for the first one.
  const unsent: Line[] = [];
  const record = (line: Line) => (socket ? send({ event: 'record', line }) : unsent.push(line));
  recordStray = (request) => record({ engine: 'origin_reached_network', request });
  // A protocol call whose failure is the run's news, never the relay's end.
  const call = (method: string, params: Record<string, unknown> = {}) =>
    (cdp.send as (m: string, p: Record<string, unknown>) => Promise<unknown>)(method, params).catch(
      (error: unknown) => {
        record({ engine: 'protocol_error', method, error: String(error) });
        return undefined;
      },
    );

  cdp.on('Page.frameNavigated', ({ frame }) => {
    frames.set(frame.id, frame.url);
    if (frame.parentId) return;
    mainFrame = frame.id;
    send({ event: 'source', uri: frame.url });
  });
  // The runtime's Source follows history.pushState and replaceState too.
  cdp.on('Page.navigatedWithinDocument', ({ frameId, url }) => {
    frames.set(frameId, url);
    if (frameId === mainFrame) send({ event: 'source', uri: url });
  });
  cdp.on('Runtime.executionContextCreated', ({ context: created }) => {
    const frameId = (created.auxData as { frameId?: string } | undefined)?.frameId;
    if (frameId) contexts.set(created.id, frameId);
  });
  cdp.on('Runtime.bindingCalled', ({ name, payload, executionContextId }) => {
    if (name !== BINDING) return;
    const frameId = contexts.get(executionContextId) ?? '';
    send({ event: 'message', source: frames.get(frameId) ?? '', top_frame: frameId === mainFrame, json: payload });
  });
  cdp.on('Fetch.requestPaused', (paused) => {
    if (!socket) {
      void call('Fetch.failRequest', { requestId: paused.requestId, errorReason: 'Aborted' });
      return;
    }
    send({
      event: 'request',
      request: paused.requestId,
      uri: paused.request.url,
      method: paused.request.method,
      type: paused.resourceType,
      document: paused.resourceType === 'Document',
      top_frame: paused.frameId === mainFrame,
    });
  });
  cdp.on('Inspector.targetCrashed', () => send({ event: 'crashed' }));
  // The browser gone by itself (not closed by the relay): WebView2's browser process exited.
  // Heard once, from Playwright or from the process's own end, whichever comes first.
  let closing = false;
  let exitSent = false;
  const browserExited = () => {
    if (closing || exitSent) return;
    exitSent = true;
    send({ event: 'browser_exited' });
  };
  context.on('close', browserExited);
  // A file the page saves (a link with download, a blob): the Hub's DownloadStarting decides where.
  const downloads = new Map<number, Download>();
  let nextDownload = 1;
  page.on('download', (download) => {
    if (!socket) {
      void download.cancel();
      return;
    }
    const id = nextDownload++;
    downloads.set(id, download);
    send({ event: 'download', download: id, uri: download.url(), name: download.suggestedFilename() });
  });
  cdp.on('Log.entryAdded', ({ entry }) => {
    if (entry.level !== 'error') return;
    errors.push(`${entry.source}: ${entry.text} ${entry.url ?? ''}`.trim());
    record({ engine: 'log', level: entry.level, source: entry.source, text: entry.text, url: entry.url });
  });
  cdp.on('Runtime.exceptionThrown', ({ exceptionDetails }) => {
    const text = exceptionDetails.exception?.description ?? exceptionDetails.text;
    errors.push(`exception: ${text}`);
    record({ engine: 'exception', text });
  });
  cdp.on('Runtime.consoleAPICalled', ({ type, args }) => {
    if (type !== 'error') return;
    const text = args.map((arg) => arg.value ?? arg.description ?? '').join(' ');
    errors.push(`console: ${text}`);
    record({ engine: 'console', text });
  });

  await call('Page.enable');
  await call('Runtime.enable');
  await call('Log.enable');
  await call('Inspector.enable');
  await call('Runtime.addBinding', { name: BINDING });
  await call('Page.addScriptToEvaluateOnNewDocument', { source: SHIM });
  // The local configuration's stand-in services are on loopback, which Chromium's Local Network
  // Access lets a page reach only with the user's consent: given for the page's origin alone,
  // as a user who allowed the runtime's prompt would. The release's service is public.
  await call('Browser.grantPermissions', { origin: PAGE_ORIGIN, permissions: ['loopbackNetwork'] });
  const tree = (await call('Page.getFrameTree')) as { frameTree: { frame: { id: string; url: string } } } | undefined;
  if (tree) {
    mainFrame = tree.frameTree.frame.id;
    frames.set(mainFrame, tree.frameTree.frame.url);
  }
  // Every request waits for the double: a document's for NavigationStarting, each for the
  // Hub's WebResourceRequested filters.
  await call('Fetch.enable', { patterns: [{ urlPattern: '*', requestStage: 'Request' }] });
  // A window the page opens waits for the Hub's NewWindowRequested.
  const popups = await holdPopups(
    debuggingPort,
    (popup, uri) => (socket ? send({ event: 'new_window', window: popup, uri }) : popups.decide(popup, true)),
    (method, error) => record({ engine: 'protocol_error', method, error }),
  );

  const operations: Record<string, (line: Line) => void> = {
    hello: () => {},
    script: (line) => {
      void call('Page.addScriptToEvaluateOnNewDocument', { source: String(line.source) }).then((answer) =>
        send({ reply: line.id, identifier: (answer as { identifier?: string } | undefined)?.identifier ?? '' }),
      );
    },
    navigate: (line) => void call('Page.navigate', { url: String(line.uri) }),
    reload: () => void call('Page.reload'),
    // In the order the Hub posted them: one session's calls run in order.
    post: (line) => void call('Runtime.evaluate', { expression: `globalThis.__hubDoubleDeliver?.(${String(line.json)})` }),
    continue: (line) => void call('Fetch.continueRequest', { requestId: line.request }),
    fail: (line) => void call('Fetch.failRequest', { requestId: line.request, errorReason: 'Aborted' }),
    fulfill: (line) => {
      const reason = String(line.reason ?? '');
      void call('Fetch.fulfillRequest', {
        requestId: line.request,
        responseCode: line.status,
        ...(reason ? { responsePhrase: reason } : {}),
        responseHeaders: parseHeaders(String(line.headers ?? '')),
        body: String(line.body ?? ''),
      });
    },
    bounds: (line) => {
      const scale = Number(line.scale) || 1;
      const width = Math.round(Number(line.width) / scale);
      const height = Math.round(Number(line.height) / scale);
      if (width > 0 && height > 0) {
        void call('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: scale, mobile: false });
      }
    },
    background: (line) => {
      const [r, g, b, a] = line.rgba as number[];
      void call('Emulation.setDefaultBackgroundColorOverride', { color: { r, g, b, a: a / 255 } });
    },
    // Whether the browser's window has focus: focus emulation on or off, which raises the
    // page's own focus and blur events.
    focus: () => void call('Emulation.setFocusEmulationEnabled', { enabled: true }),
    blur: () => void call('Emulation.setFocusEmulationEnabled', { enabled: false }),
    visible: () => {},
    close: () => void call('Page.navigate', { url: 'about:blank' }),
    new_window: (line) => popups.decide(Number(line.window), Boolean(line.handled)),
    download: (line) => {
      const download = downloads.get(Number(line.download));
      downloads.delete(Number(line.download));
      if (!download) return;
      if (line.cancel || !line.path) {
        void download.cancel();
        return;
      }
      download.saveAs(String(line.path)).catch((error: unknown) => record({ engine: 'download_error', error: String(error) }));
    },
    step_done: (line) => {
      const done = steps.get(Number(line.step_id));
      steps.delete(Number(line.step_id));
      done?.();
    },
  };

  const server: Server = createServer((client) => {
    socket = client;
    for (const line of unsent.splice(0)) send({ event: 'record', line });
    connections += 1;
    for (const waiter of connectionWaiters.filter((w) => w.count <= connections)) waiter.resolve();
    client.setNoDelay(true);
    let pending = '';
    client.setEncoding('utf8');
    client.on('data', (chunk: string) => {
      pending += chunk;
      for (let end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
        const text = pending.slice(0, end);
        pending = pending.slice(end + 1);
        const line = JSON.parse(text) as Line;
        if (process.env.HUB_RELAY_DEBUG) console.error('relay <', text.slice(0, 200));
        operations[String(line.op)]?.(line);
      }
    });
    client.on('close', () => {
      if (socket === client) socket = undefined;
    });
    client.on('error', () => {});
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const address = server.address();
  const port = typeof address === 'object' && address ? address.port : 0;

  return {
    address: `127.0.0.1:${port}`,
    debuggingPort,
    page,
    errors,
    reachedNetwork,
    connected: (count = 1) =>
      new Promise<void>((resolve) => {
        if (connections >= count) resolve();
        else connectionWaiters.push({ count, resolve });
      }),
    screenshot: async (name) => {
      const folder = process.env.HUB_SCREENSHOTS;
      if (folder) await page.screenshot({ path: join(folder, `windows-${name}.png`) });
    },
    // No answer comes: the renderer that would send it is gone.
    crashRenderer: () => void call('Page.crash'),
    evaluate: async <T>(expression: string) => {
      const answer = (await call('Runtime.evaluate', { expression, returnByValue: true })) as { result?: { value?: T } } | undefined;
      return answer?.result?.value;
    },
    step: (step) =>
      new Promise<void>((resolve, reject) => {
        if (!socket) {
          reject(new Error('no Hub is connected to the relay'));
          return;
        }
        const id = nextStep++;
        steps.set(id, resolve);
        send({ event: 'step', step_id: id, step });
      }),
    killBrowser: () => {
      // Playwright starts the browser as a child of this process (the wrapper script execs it).
      const children = readdirSync('/proc')
        .filter((pid) => /^\d+$/.test(pid))
        .flatMap((pid) => {
          try {
            const stat = readFileSync(`/proc/${pid}/stat`, 'latin1');
            const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
            if (parent !== process.pid) return [];
            return [{ pid, exe: readlinkSync(`/proc/${pid}/exe`), command: readFileSync(`/proc/${pid}/cmdline`, 'latin1') }];
          } catch {
            return []; // ended meanwhile
          }
        });
      const browsers = children.filter((child) => child.exe.endsWith('/chromium'));
      const ours = browsers.filter((child) => child.command.split('\0').includes(`--remote-debugging-port=${debuggingPort}`));
      const main = (ours.length === 1 ? ours : browsers).map((child) => child.pid);
      if (main.length !== 1) {
        const seen = children.map((child) => `${child.pid} ${child.exe} ${JSON.stringify(child.command.slice(0, 80))}`);
        throw new Error(`not one browser process on port ${debuggingPort}; children: ${seen.join('; ')}`);
      }
      process.kill(Number(main[0]), 'SIGKILL');
      // A child that still holds the protocol's pipe may keep Playwright from hearing the end.
      const watch = setInterval(() => {
        const stat = (() => {
          try {
            return readFileSync(`/proc/${main[0]}/stat`, 'latin1');
          } catch {
            return '';
          }
        })();
        if (stat === '' || /\) [ZX] /.test(stat)) {
          clearInterval(watch);
          browserExited();
        }
      }, 50);
    },
    close: async () => {
      closing = true;
      popups.close();
      socket?.destroy();
      await new Promise<void>((resolve) => server.close(() => resolve()));
      await context.close();
      for (const client of strayClients) client.destroy();
      await new Promise<void>((resolve) => strays.close(() => resolve()));
      if (!options.profile) rmSync(profile, { recursive: true, force: true });
    },
  };
}
