// Start-up benchmark: process start to the page's first paint, and the proportional memory
// (PSS) of the whole process tree after load, for the Hub and for Chromium in app mode on the
// same page build, median of 5 runs each, in the same run.
//   node bench/startup.mjs [runs]
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join } from 'node:path';
import { Builder } from 'selenium-webdriver';
import { chromium } from 'playwright-core';
import { median, processTree, startedAtMs, treePssKb } from './lib/proc.mjs';
import { startXvfb } from './lib/xvfb.mjs';

const root = new URL('..', import.meta.url).pathname;
const hub = join(root, 'build/host/halvane-hub');
const dist = join(root, 'dist');
const runs = Number(process.argv[2] ?? 5);
const settleMs = 1500;
const paintScript = `
  const entry = performance.getEntriesByName('first-contentful-paint')[0] ?? performance.getEntriesByName('first-paint')[0];
  return entry ? performance.timeOrigin + entry.startTime : null;`;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(probe, what, timeoutMs = 20000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe().catch(() => undefined);
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out: ${what}`);
    await sleep(50);
  }
}

async function measureHub(display) {
  const home = mkdtempSync(join(tmpdir(), 'hub-bench-'));
  const port = 40000 + Math.floor(Math.random() * 20000);
  const env = { ...process.env, DISPLAY: display, HOME: home, XDG_DATA_HOME: join(home, 'data'), HALVANE_HUB_AUTOMATION: '1' };
  const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: 'ignore' });
  try {
    await until(async () => (await fetch(`http://127.0.0.1:${port}/status`)).ok, 'WebKitWebDriver');
    const driver = await new Builder()
      .usingServer(`http://127.0.0.1:${port}`)
      .withCapabilities({ browserName: 'Halvane Hub', 'webkitgtk:browserOptions': { binary: hub, args: [] } })
      .build();
    try {
      const pid = processTree(driverProcess.pid).find((p) => p !== driverProcess.pid && readFileSync(`/proc/${p}/cmdline`, 'utf8').startsWith(hub));
      const paintedAt = await until(() => driver.executeScript(paintScript), 'first paint in the Hub');
      await sleep(settleMs);
      return { firstPaintMs: paintedAt - startedAtMs(pid), pssKb: treePssKb(pid) };
    } finally {
      await driver.quit();
    }
  } finally {
    driverProcess.kill('SIGTERM');
    rmSync(home, { recursive: true, force: true });
  }
}

function serveDist() {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2', '.jpg': 'image/jpeg', '.svg': 'image/svg+xml' };
  const server = createServer((request, response) => {
    let path = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    if (path === '/' || !existsSync(join(dist, path)) || path.includes('..')) path = '/index.html';
    response.writeHead(200, { 'Content-Type': types[extname(path)] ?? 'application/octet-stream' });
    response.end(readFileSync(join(dist, path)));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

async function measureChromium(display, pageUrl) {
  const profile = mkdtempSync(join(tmpdir(), 'chromium-bench-'));
  const debugPort = 40000 + Math.floor(Math.random() * 20000);
  const browser = spawn('chromium', [
    `--app=${pageUrl}`, `--user-data-dir=${profile}`, `--remote-debugging-port=${debugPort}`, '--no-sandbox', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync', '--disable-gpu', '--window-size=1120,720',
  ], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' });
  try {
    const cdp = await until(() => chromium.connectOverCDP(`http://127.0.0.1:${debugPort}`), 'Chromium debugging port');
    const page = await until(async () => cdp.contexts().flatMap((c) => c.pages()).find((p) => p.url().startsWith(pageUrl)), 'Chromium page');
    const paintedAt = await until(() => page.evaluate(`(() => {${paintScript}})()`), 'first paint in Chromium');
    await sleep(settleMs);
    const result = { firstPaintMs: paintedAt - startedAtMs(browser.pid), pssKb: treePssKb(browser.pid) };
    await cdp.close();
    return result;
  } finally {
    browser.kill('SIGTERM');
    await sleep(300);
    rmSync(profile, { recursive: true, force: true });
  }
}

const x = await startXvfb();
const server = await serveDist();
const pageUrl = `http://127.0.0.1:${server.address().port}/`;
const hubRuns = [];
const chromiumRuns = [];
try {
  for (let i = 0; i < runs; i++) {
    hubRuns.push(await measureHub(x.display));
    chromiumRuns.push(await measureChromium(x.display, pageUrl));
  }
} finally {
  server.close();
  x.stop();
}
const summary = (list) => ({ paint: median(list.map((r) => r.firstPaintMs)), pss: median(list.map((r) => r.pssKb)) / 1024 });
const h = summary(hubRuns);
const c = summary(chromiumRuns);
console.log(`runs: ${runs} each, same page build (dist/), same X server`);
console.log(`Halvane Hub      first paint ${h.paint.toFixed(0)} ms   PSS ${h.pss.toFixed(1)} MiB`);
console.log(`chromium --app   first paint ${c.paint.toFixed(0)} ms   PSS ${c.pss.toFixed(1)} MiB`);
console.log(`ratio Hub/Chromium: first paint ${(h.paint / c.paint).toFixed(2)}x, PSS ${(h.pss / c.pss).toFixed(2)}x`);
