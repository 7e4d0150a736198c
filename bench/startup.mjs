// Start-up benchmark: process start to the page's first paint, and the proportional memory
// (PSS) of the whole process tree after load, for the Hub and for Chromium in app mode on the
// same page build, median of 5 runs each, in the same run. Measured twice:
//   - without WebDriver, from the moment this script starts the process: the same page-side
//     script (lib/paint-report.js) reports the first contentful paint on the console, which
//     the Hub (through its start-up trace switch) and Chromium (--enable-logging) print;
//     nothing drives either side. The Hub's marks give a trace of where its first
//     milliseconds go.
//   - through WebDriver (WebKitWebDriver for the Hub, the DevTools protocol for Chromium).
// HUB_BEFORE=path/to/another/halvane-hub measures that build too, without WebDriver, in the
// same run (a before/after comparison; it needs the start-up trace switch).
//   node bench/startup.mjs [runs]
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Builder } from 'selenium-webdriver';
import { chromium } from 'playwright-core';
import { median, processTree, startedAtMs, treePssByProcess, treePssKb } from './lib/proc.mjs';
import { startXvfb } from './lib/xvfb.mjs';
import { serveDist } from './lib/serve-dist.mjs';
import { loadLine, loadMark, machineLoad } from './lib/load.mjs';
import { sleep, until } from './lib/wait.mjs';

// Both sides run in a desktop's D-Bus session, as they would for a user.
if (!process.env.DBUS_SESSION_BUS_ADDRESS) {
  const again = spawnSync('dbus-run-session', ['--', process.execPath, ...process.argv.slice(1)], { stdio: 'inherit' });
  process.exit(again.status ?? 1);
}

const load = machineLoad();
console.log(loadLine(load));
const root = new URL('..', import.meta.url).pathname;
const hub = join(root, 'build/host/halvane-hub');
const dist = join(root, 'dist');
const runs = Number(process.argv[2] ?? 5);
// STARTUP_SETTLE_MS: how long after the first paint the memory is read (1500 unless told).
const settleMs = Number(process.env.STARTUP_SETTLE_MS ?? 1500);
const reportScript = join(root, 'bench/lib/paint-report.js');
// Both ways of measuring Chromium start it alike.
const chromiumFlags = [
  '--no-sandbox', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--disable-gpu', '--window-size=1120,720',
];
const paintScript = `
  const entry = performance.getEntriesByName('first-contentful-paint')[0] ?? performance.getEntriesByName('first-paint')[0];
  return entry ? performance.timeOrigin + entry.startTime : null;`;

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
    rmSync(home, { recursive: true, force: true, maxRetries: 10 });
  }
}

// A zombie counts as gone: its files are closed.
function alive(pid) {
  try {
    return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
}

// Waits for the page's report line on a child's output; resolves with its marks.
function pageReport(stream, what) {
  return new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error(`timed out: paint report from ${what}`)), 20000);
    stream.on('data', (data) => {
      text += data;
      const found = /startup-trace page (\{.*\})/.exec(text);
      if (found) {
        clearTimeout(timer);
        resolve(JSON.parse(found[1].replace(/\\"/g, '"')));
      }
    });
  });
}

function hostMarks(text) {
  const marks = {};
  for (const [, name, at] of text.matchAll(/startup-trace host (\S+) ([\d.]+)/g)) marks[`host ${name}`] = Number(at);
  return marks;
}

async function measureHubDirect(display, program = hub) {
  const home = mkdtempSync(join(tmpdir(), 'hub-bench-'));
  const env = { ...process.env, DISPLAY: display, HOME: home, XDG_DATA_HOME: join(home, 'data'), HALVANE_HUB_STARTUP_TRACE: reportScript };
  const started = Date.now();
  const child = spawn(program, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let errors = '';
  child.stderr.on('data', (data) => (errors += data));
  try {
    // WebKit prints console lines on standard error.
    const page = await pageReport(child.stderr, 'the Hub');
    await sleep(settleMs);
    const marks = { ...hostMarks(errors), ...page };
    const trace = Object.fromEntries(Object.entries(marks).map(([k, v]) => [k, v - started]));
    const processes = treePssByProcess(child.pid);
    const pssKb = processes.reduce((sum, p) => sum + p.pss, 0);
    return { firstPaintMs: page['page first contentful paint'] - started, pssKb, processes, trace };
  } finally {
    // The web and network processes may still be writing their storage a moment after the Hub
    // has gone: the profile goes once the whole tree has.
    const tree = processTree(child.pid);
    child.kill('SIGTERM');
    await until(async () => tree.every((pid) => !alive(pid)), 'the Hub and its helpers to exit');
    rmSync(home, { recursive: true, force: true, maxRetries: 10 });
  }
}

async function measureChromiumDirect(display, pageUrl) {
  const profile = mkdtempSync(join(tmpdir(), 'chromium-bench-'));
  const started = Date.now();
  const browser = spawn('chromium', [
    `--app=${pageUrl}?report`, `--user-data-dir=${profile}`, '--enable-logging=stderr', '--v=0', ...chromiumFlags], { env: { ...process.env, DISPLAY: display }, stdio: ['ignore', 'ignore', 'pipe'] });
  try {
    const page = await pageReport(browser.stderr, 'Chromium');
    await sleep(settleMs);
    const trace = Object.fromEntries(Object.entries(page).map(([k, v]) => [k, v - started]));
    return { firstPaintMs: page['page first contentful paint'] - started, pssKb: treePssKb(browser.pid), trace };
  } finally {
    browser.kill('SIGTERM');
    await sleep(300);
    rmSync(profile, { recursive: true, force: true });
  }
}

async function measureChromium(display, pageUrl) {
  const profile = mkdtempSync(join(tmpdir(), 'chromium-bench-'));
  const debugPort = 40000 + Math.floor(Math.random() * 20000);
  const browser = spawn('chromium', [
    `--app=${pageUrl}`, `--user-data-dir=${profile}`, `--remote-debugging-port=${debugPort}`, ...chromiumFlags], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' });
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
const server = await serveDist(dist, reportScript);
const pageUrl = `http://127.0.0.1:${server.address().port}/`;
const before = process.env.HUB_BEFORE;
const runsOf = { hubDirect: [], chromiumDirect: [], hub: [], chromium: [], before: [] };
try {
  for (let i = 0; i < runs; i++) {
    if (before) runsOf.before.push(await measureHubDirect(x.display, before));
    runsOf.hubDirect.push(await measureHubDirect(x.display));
    runsOf.chromiumDirect.push(await measureChromiumDirect(x.display, pageUrl));
    runsOf.hub.push(await measureHub(x.display));
    runsOf.chromium.push(await measureChromium(x.display, pageUrl));
  }
} finally {
  server.close();
  x.stop();
}
const summary = (list) => ({ paint: median(list.map((r) => r.firstPaintMs)), pss: median(list.map((r) => r.pssKb)) / 1024 });
// Each mark's median over the runs, in the order of time.
function printTrace(title, list) {
  const names = [...new Set(list.flatMap((r) => Object.keys(r.trace)))];
  const rows = names.map((name) => [name, median(list.map((r) => r.trace[name]).filter((v) => v !== undefined))]);
  console.log(title);
  for (const [name, at] of rows.sort((a, b) => a[1] - b[1])) console.log(`  ${at.toFixed(0).padStart(6)} ms  ${name}`);
}
console.log(`runs: ${runs} each, same page build (dist/), same X server`);
for (const [mode, hubList, chromiumList] of [
  ['without WebDriver (page-side paint report)', runsOf.hubDirect, runsOf.chromiumDirect],
  ['through WebDriver', runsOf.hub, runsOf.chromium],
]) {
  const h = summary(hubList);
  const c = summary(chromiumList);
  console.log(mode);
  console.log(`  Halvane Hub      first paint ${h.paint.toFixed(0)} ms   PSS ${h.pss.toFixed(1)} MiB   (goal <= 350 ms, <= 190 MiB)`);
  console.log(`  chromium --app   first paint ${c.paint.toFixed(0)} ms   PSS ${c.pss.toFixed(1)} MiB`);
  console.log(`  ratio Hub/Chromium: first paint ${(h.paint / c.paint).toFixed(2)}x (goal <= 0.6), PSS ${(h.pss / c.pss).toFixed(2)}x${loadMark(load)}`);
}
if (before) {
  const b = summary(runsOf.before);
  const h = summary(runsOf.hubDirect);
  const c = summary(runsOf.chromiumDirect);
  console.log(`before (${before}), without WebDriver`);
  console.log(`  first paint ${b.paint.toFixed(0)} ms (${(b.paint / c.paint).toFixed(2)}x Chromium)   PSS ${b.pss.toFixed(1)} MiB (${(b.pss / c.pss).toFixed(2)}x)${loadMark(load)}`);
  console.log(`  after/before: first paint ${(h.paint / b.paint).toFixed(2)}x, PSS ${(h.pss / b.pss).toFixed(2)}x`);
  printTrace('before: Halvane Hub start-up, median ms after the process started:', runsOf.before);
}
printTrace('Halvane Hub start-up, median ms after the process started:', runsOf.hubDirect);
// Where the Hub's memory is, by process: private memory (anon) and shared library and data
// files (file), each the median over the runs.
console.log('Halvane Hub PSS by process (median MiB: all = anon + file):');
for (const name of [...new Set(runsOf.hubDirect.flatMap((r) => r.processes.map((p) => p.name)))]) {
  const of = (key) => median(runsOf.hubDirect.map((r) => r.processes.filter((p) => p.name === name).reduce((sum, p) => sum + p[key], 0))) / 1024;
  console.log(`  ${name.padEnd(16)} ${of('pss').toFixed(1).padStart(6)} = ${of('anon').toFixed(1)} + ${of('file').toFixed(1)}`);
}
printTrace('chromium --app start-up, median ms after the process started:', runsOf.chromiumDirect);
