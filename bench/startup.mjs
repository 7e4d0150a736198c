// Start-up benchmark: process start to the page's first paint, and the proportional memory
// (PSS) of the whole process tree after load, for the Hub and for Chromium in app mode on the
// same page build, median of 5 runs each, in the same run. Measured twice:
//   - without WebDriver, from the moment this script starts the process: the same page-side
//     script (lib/paint-report.js) reports the first contentful paint on the console, which
//     the Hub (through its start-up trace switch) and Chromium (--enable-logging) print;
//     nothing drives either side. The Hub's marks give a trace of where its first
//     milliseconds go.
//   - through WebDriver (WebKitWebDriver for the Hub, the DevTools protocol for Chromium).
// The engine's floor: WebKitGTK's own minimal browser (MiniBrowser, from Debian's WebKitGTK
// package) on about:blank for PSS, and on a one-line page for the first paint (about:blank
// paints no content, so it reports none), in the same run.
// A returning user: a Hub profile with a kept session (a test keyring in this D-Bus session),
// the stand-in services on loopback and a Wine prefix with two products installed. It measures
// process start to the library's rows with their install state, split by the page's own marks
// into the session read, the manifest request and its signature check, the products request,
// the scan and the render. The page's own share is the time from its script's start to the
// rows' frame less every wait on the outside (keyring, network, scan). The stand-ins listen on
// fixed loopback ports: on a shared machine run the bench in a network namespace of its own.
// STARTUP_RETURNING=0 leaves that run out.
// HUB_BEFORE=path/to/another/halvane-hub measures that build too, without WebDriver, in the
// same run (a before/after comparison; it needs the start-up trace switch).
//   node bench/startup.mjs [runs]
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Builder } from 'selenium-webdriver';
import { chromium } from 'playwright-core';
import { median, processTree, startedAtMs, treePssByProcess, treePssKb } from './lib/proc.mjs';
import { startXvfb } from './lib/xvfb.mjs';
import { serveDist } from './lib/serve-dist.mjs';
import { loadLine, loadMark, machineLoad } from './lib/load.mjs';
import { sleep, until } from './lib/wait.mjs';
import { hubProfile, makePrefix, seedSession, startServices, startTestKeyring } from './lib/returning-user.mjs';
import { miniBrowserPath } from './lib/minibrowser.mjs';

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

// Waits for the page's report line (`tag`: "page" for the paint, "rows" for the library) on a
// child's output; resolves with its marks.
function pageReport(stream, what, tag = 'page') {
  return new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error(`timed out: ${tag} report from ${what}`)), 30000);
    stream.on('data', (data) => {
      text += data;
      const found = new RegExp(`startup-trace ${tag} (\\{.*\\})`).exec(text);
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

// Stops a child and waits until its whole tree has gone, then removes its home.
async function stopTree(child, home) {
  const tree = processTree(child.pid);
  child.kill('SIGTERM');
  await until(async () => tree.every((pid) => !alive(pid)), 'a measured program and its helpers to exit');
  if (home) rmSync(home, { recursive: true, force: true, maxRetries: 10 });
}

// A returning user's start: the same profile every run, so each start finds the kept session.
async function measureReturning(profile, program = hub) {
  const started = Date.now();
  const child = spawn(program, [], { env: { ...profile.env, HALVANE_HUB_STARTUP_TRACE: returningScript }, stdio: ['ignore', 'ignore', 'pipe'] });
  try {
    const paint = pageReport(child.stderr, 'the Hub');
    const rows = await pageReport(child.stderr, 'the Hub', 'rows');
    const page = await paint;
    // When the engine's helpers began, to the clock's tick (10 ms).
    const helpers = {};
    for (const pid of processTree(child.pid).slice(1)) {
      const name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      if (name.startsWith('WebKit')) helpers[`engine ${name} started`] = startedAtMs(pid);
    }
    return Object.fromEntries(Object.entries({ ...page, ...rows, ...helpers }).map(([k, v]) => [k, v - started]));
  } finally {
    await stopTree(child);
  }
}

// MiniBrowser with a home of its own: PSS after load on about:blank, or the first paint of a
// one-line page that carries the same paint report as the Hub's page.
async function measureMiniBrowser(display, kind) {
  const home = mkdtempSync(join(tmpdir(), 'minibrowser-bench-'));
  const env = { ...process.env, DISPLAY: display, HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_CACHE_HOME: join(home, 'cache'), XDG_CONFIG_HOME: join(home, 'config') };
  const url = kind === 'blank' ? 'about:blank' : `data:text/html,${encodeURIComponent(`<script>${readFileSync(reportScript, 'utf8')}</script><p>Halvane</p>`)}`;
  const started = Date.now();
  const child = spawn(miniBrowser, ['--enable-write-console-messages-to-stdout=true', url], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  try {
    if (kind === 'blank') {
      const webProcess = () => processTree(child.pid).some((pid) => readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces'));
      await until(async () => webProcess(), 'the MiniBrowser web process');
      await sleep(settleMs);
      return { pssKb: treePssKb(child.pid), processes: treePssByProcess(child.pid) };
    }
    // Its console lines come on standard error, like the Hub's.
    const page = await pageReport(child.stderr, 'MiniBrowser');
    return { firstPaintMs: page['page first contentful paint'] - started };
  } finally {
    await stopTree(child, home);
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
    // Chromium's helpers may still write the profile a moment after it has gone.
    await stopTree(browser, profile);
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
    // Chromium's helpers may still write the profile a moment after it has gone.
    await stopTree(browser, profile);
  }
}

let returningScript;
const x = await startXvfb();
const server = await serveDist(dist, reportScript);
const pageUrl = `http://127.0.0.1:${server.address().port}/`;
const before = process.env.HUB_BEFORE;
const miniBrowser = miniBrowserPath();
const withReturning = process.env.STARTUP_RETURNING !== '0';
const runsOf = { hubDirect: [], chromiumDirect: [], hub: [], chromium: [], before: [], miniBlank: [], miniPaint: [], returning: [], returningBefore: [] };
const teardown = [() => server.close(), () => x.stop()];
try {
  let profile;
  if (withReturning) {
    returningScript = join(mkdtempSync(join(tmpdir(), 'hub-bench-report-')), 'report.js');
    writeFileSync(returningScript, `${readFileSync(reportScript, 'utf8')}\n${readFileSync(join(root, 'bench/lib/library-report.js'), 'utf8')}`);
    teardown.unshift(() => rmSync(join(returningScript, '..'), { recursive: true, force: true }));
    const keyring = startTestKeyring();
    teardown.unshift(keyring.stop);
    const services = await startServices(root);
    teardown.unshift(services.stop);
    const wine = makePrefix(services.summary, ['varnel:1.0.9', 'brevik:1.0.0']);
    teardown.unshift(wine.stop);
    profile = hubProfile(x.display, wine.prefix, services.caFile);
    teardown.unshift(profile.stop);
    await seedSession(hub, profile, services.summary.demoAccount);
  }
  for (let i = 0; i < runs; i++) {
    if (before) runsOf.before.push(await measureHubDirect(x.display, before));
    runsOf.hubDirect.push(await measureHubDirect(x.display));
    runsOf.chromiumDirect.push(await measureChromiumDirect(x.display, pageUrl));
    runsOf.miniBlank.push(await measureMiniBrowser(x.display, 'blank'));
    runsOf.miniPaint.push(await measureMiniBrowser(x.display, 'paint'));
    runsOf.hub.push(await measureHub(x.display));
    runsOf.chromium.push(await measureChromium(x.display, pageUrl));
    if (profile && before) runsOf.returningBefore.push(await measureReturning(profile, before));
    if (profile) runsOf.returning.push(await measureReturning(profile));
  }
} finally {
  for (const step of teardown) step();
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
  if (hubList !== runsOf.hubDirect) continue;
  // MiniBrowser is measured the same way as the Hub here: from the moment this script starts it.
  const miniPaint = median(runsOf.miniPaint.map((r) => r.firstPaintMs));
  const miniPss = median(runsOf.miniBlank.map((r) => r.pssKb)) / 1024;
  console.log(`  MiniBrowser      first paint ${miniPaint.toFixed(0)} ms (one-line page)   PSS ${miniPss.toFixed(1)} MiB (about:blank)`);
  console.log(`  ratio Hub/MiniBrowser: first paint ${(h.paint / miniPaint).toFixed(2)}x, PSS ${(h.pss / miniPss).toFixed(2)}x (goal <= 1.0)${loadMark(load)}`);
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
function printPssByProcess(title, list) {
  console.log(`${title} PSS by process (median MiB: all = anon + file):`);
  for (const name of [...new Set(list.flatMap((r) => r.processes.map((p) => p.name)))]) {
    const of = (key) => median(list.map((r) => r.processes.filter((p) => p.name === name).reduce((sum, p) => sum + p[key], 0))) / 1024;
    console.log(`  ${name.padEnd(16)} ${of('pss').toFixed(1).padStart(6)} = ${of('anon').toFixed(1)} + ${of('file').toFixed(1)}`);
  }
}
printPssByProcess('Halvane Hub', runsOf.hubDirect);
printPssByProcess('MiniBrowser on about:blank', runsOf.miniBlank);
printTrace('chromium --app start-up, median ms after the process started:', runsOf.chromiumDirect);

// The length of the union of the intervals, clipped to [from, to].
function coveredMs(intervals, from, to) {
  let covered = 0;
  let reached = from;
  for (const [start, end] of [...intervals].sort((a, b) => a[0] - b[0])) {
    const a = Math.max(start, reached);
    const b = Math.min(end, to);
    if (b > a) covered += b - a;
    reached = Math.max(reached, Math.min(end, to));
  }
  return covered;
}

const waits = [
  ['session read', 'page session-read-start', 'page session-read-end'],
  ['manifest request', 'page manifest-request-start', 'page manifest-response'],
  ['products request', 'page products-request-start', 'page products-response'],
  ['scan', 'page scan-start', 'page scan-end'],
];
// One returning start in figures; the parts that a build without the page's marks lacks are NaN.
function returningSteps(t) {
  const span = (a, b) => t[b] - t[a];
  const outside = waits.filter(([, a, b]) => t[a] !== undefined && t[b] !== undefined).map(([, a, b]) => [t[a], t[b]]);
  return {
    'first paint': t['page first contentful paint'],
    'rows with install state': t['rows frame'],
    'rows after first paint (goal <= 150)': t['rows frame'] - t['page first contentful paint'],
    ...Object.fromEntries(waits.map(([name, a, b]) => [name, span(a, b)])),
    // Within the manifest request: the answer was in, and the page's thread was busy elsewhere.
    'manifest answer held before the page read it': span('net /releases/manifest answered', 'page manifest-response'),
    'manifest signature check': span('page manifest-response', 'page manifest-verified'),
    'render (written -> rows frame)': span('page library-written', 'rows frame'),
    "page's own share (goal <= 40)": t['rows frame'] - t['page script-start'] - coveredMs(outside, t['page script-start'], t['rows frame']),
  };
}

function printReturning(title, list) {
  const steps = list.map(returningSteps);
  console.log(title);
  // The spread beside each median: on a busy machine single starts differ by tens of ms.
  const ms = (value) => (Number.isNaN(value) ? '-' : value.toFixed(0)).padStart(6);
  for (const name of Object.keys(steps[0])) {
    const values = steps.map((s) => s[name]);
    console.log(`  ${ms(median(values))} ms  ${name}   (${ms(Math.min(...values)).trim()}–${ms(Math.max(...values)).trim()})`);
  }
  printTrace('  the same start, median ms after the process started:', list.map((trace) => ({ trace })));
}

if (runsOf.returning.length > 0) {
  printReturning(`returning user (kept session, stand-in services on loopback), median of ${runs}:${loadMark(load)}`, runsOf.returning);
  if (runsOf.returningBefore.length > 0) {
    printReturning(`returning user, before (${before}):`, runsOf.returningBefore);
    const rows = (list) => median(list.map((t) => t['rows frame']));
    const afterPaint = (list) => median(list.map((t) => t['rows frame'] - t['page first contentful paint']));
    console.log(`  after/before: rows ${(rows(runsOf.returning) / rows(runsOf.returningBefore)).toFixed(2)}x, rows after first paint ${(afterPaint(runsOf.returning) / afterPaint(runsOf.returningBefore)).toFixed(2)}x`);
  }
}
