// Where the page's time between DOM interactive and its first contentful paint goes: a
// Chromium performance trace of the page build (dist/), read by the renderer's main thread
// and the raster threads, with each resource's arrival against the same clock. The gap is the
// page's own work, so it costs the same in WebView2.
//   node bench/paint-trace.mjs [runs]        (median of the runs, 3 unless told)
//   PAINT_TRACE_OUT=file.json keeps the last run's raw trace for chrome://tracing.
//   PAINT_TRACE_DIST=folder traces another page build (a variant to compare).
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { median } from './lib/proc.mjs';
import { startXvfb } from './lib/xvfb.mjs';
import { serveDist } from './lib/serve-dist.mjs';
import { loadLine, machineLoad } from './lib/load.mjs';
import { sleep, until } from './lib/wait.mjs';

const root = new URL('..', import.meta.url).pathname;
const runs = Number(process.argv[2] ?? 3);
const categories = [
  'devtools.timeline', 'disabled-by-default-devtools.timeline', 'disabled-by-default-devtools.timeline.frame',
  'blink.user_timing', 'loading', 'rail', 'v8.execute', 'blink', 'cc', 'toplevel',
].join(',');
// Grouped as a reader of the trace would: script, style, layout, paint, raster, decode, parse.
const kinds = {
  script: ['EvaluateScript', 'v8.compile', 'v8.compileModule', 'v8.evaluateModule', 'FunctionCall', 'RunMicrotasks', 'TimerFire', 'FireAnimationFrame', 'EventDispatch'],
  style: ['UpdateLayoutTree', 'ParseAuthorStyleSheet', 'ScheduleStyleRecalculation'],
  layout: ['Layout', 'IntersectionObserverController::computeIntersections'],
  paint: ['PrePaint', 'Paint', 'Layerize', 'PaintImage', 'UpdateLayer', 'Commit'],
  decode: ['Decode Image', 'ImageDecodeTask', 'Decode LazyPixelRef'],
  parse: ['ParseHTML'],
};
const kindOf = new Map(Object.entries(kinds).flatMap(([kind, names]) => names.map((name) => [name, kind])));

async function traceOnce(display, pageUrl) {
  const profile = mkdtempSync(join(tmpdir(), 'chromium-trace-'));
  // Port 0: Chromium picks a free one and names it in the profile, so no two runs collide.
  const browser = spawn('chromium', [
    '--app=about:blank', `--user-data-dir=${profile}`, '--remote-debugging-port=0', '--no-sandbox', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync', '--disable-gpu', '--window-size=1120,720',
  ], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore', detached: true });
  try {
    const port = await until(async () => readFileSync(join(profile, 'DevToolsActivePort'), 'utf8').split('\n')[0], 'Chromium debugging port', 60000);
    const cdp = await until(() => chromium.connectOverCDP(`http://127.0.0.1:${port}`), 'Chromium debugging connection', 60000);
    const page = await until(async () => cdp.contexts().flatMap((c) => c.pages())[0], 'Chromium page');
    const session = await page.context().newCDPSession(page);
    const events = [];
    session.on('Tracing.dataCollected', ({ value }) => events.push(...value));
    const complete = new Promise((resolve) => session.once('Tracing.tracingComplete', resolve));
    await session.send('Tracing.start', { categories, transferMode: 'ReportEvents' });
    await page.goto(pageUrl, { waitUntil: 'load' });
    await until(() => page.evaluate("performance.getEntriesByName('first-contentful-paint').length > 0"), 'first contentful paint');
    await sleep(300);
    await session.send('Tracing.end');
    await complete;
    await cdp.close();
    return events;
  } finally {
    // The whole process group: Chromium's helpers outlive the browser and keep writing into the
    // profile otherwise.
    try {
      process.kill(-browser.pid, 'SIGTERM');
    } catch {
      // already gone
    }
    await until(async () => {
      try {
        process.kill(-browser.pid, 0);
        return false;
      } catch {
        return true;
      }
    }, 'Chromium to exit');
    rmSync(profile, { recursive: true, force: true });
  }
}

function analyse(events, pageUrl) {
  const threadNames = new Map(events.filter((e) => e.ph === 'M' && e.name === 'thread_name').map((e) => [`${e.pid}:${e.tid}`, e.args.name]));
  const marks = (name) => events.filter((e) => e.name === name).sort((a, b) => a.ts - b.ts);
  const navigation = marks('navigationStart').find((e) => e.args?.data?.documentLoaderURL?.startsWith(pageUrl));
  if (!navigation) throw new Error('the trace holds no navigation to the page');
  const renderer = navigation.pid;
  const frame = navigation.args.frame;
  const ofPage = (e) => e.pid === renderer && e.ts >= navigation.ts && (!e.args?.frame || e.args.frame === frame);
  const paint = marks('firstContentfulPaint').find(ofPage);
  if (!paint) throw new Error('the trace holds no first contentful paint of the page');
  const interactive = marks('domInteractive').find(ofPage) ?? marks('MarkDOMContent').find(ofPage);
  const from = interactive.ts;
  const to = paint.ts;
  const main = events.find((e) => e.pid === renderer && threadNames.get(`${e.pid}:${e.tid}`) === 'CrRendererMain');
  const inWindow = (e) => e.ph === 'X' && e.ts < to && e.ts + (e.dur ?? 0) > from;
  const clipped = (e) => (Math.min(e.ts + e.dur, to) - Math.max(e.ts, from)) / 1000;

  const byKind = {};
  const byName = {};
  let busy = 0;
  for (const e of events) {
    if (!inWindow(e)) continue;
    // The display compositor draws the frame, backdrop filters included, in the GPU process;
    // with --disable-gpu it does so on the CPU.
    if (e.name === 'ThreadControllerImpl::RunTask' && threadNames.get(`${e.pid}:${e.tid}`) === 'VizCompositorThread') {
      byKind.composite = (byKind.composite ?? 0) + clipped(e);
      continue;
    }
    if (e.pid !== renderer) continue;
    const thread = threadNames.get(`${e.pid}:${e.tid}`) ?? '';
    // The outermost task only: RunTask and its controller's entry nest.
    if (e.tid === main?.tid && e.name === 'ThreadControllerImpl::RunTask') busy += clipped(e);
    // Raster runs on the compositor's tile workers or the thread pool, depending on the build.
    const kind = kindOf.get(e.name) ?? (e.name === 'RasterTask' ? 'raster' : undefined);
    if (!kind) continue;
    byKind[kind] = (byKind[kind] ?? 0) + clipped(e);
    const key = `${kind}: ${e.name}${kind === 'raster' ? '' : thread === 'CrRendererMain' ? '' : ` (${thread})`}`;
    byName[key] = (byName[key] ?? 0) + clipped(e);
  }
  const base = navigation?.ts ?? from;
  const resources = new Map();
  for (const e of events) {
    const data = e.args?.data;
    if (!data?.requestId) continue;
    const entry = resources.get(data.requestId) ?? {};
    if (e.name === 'ResourceSendRequest') Object.assign(entry, { url: data.url, sent: (e.ts - base) / 1000, priority: data.priority });
    if (e.name === 'ResourceFinish') entry.finished = (e.ts - base) / 1000;
    resources.set(data.requestId, entry);
  }
  return {
    interactiveMs: (from - base) / 1000,
    paintMs: (to - base) / 1000,
    gapMs: (to - from) / 1000,
    mainBusyMs: busy,
    byKind,
    byName,
    resources: [...resources.values()].filter((r) => r.url?.startsWith(pageUrl)),
  };
}

const load = machineLoad();
console.log(loadLine(load));
const x = await startXvfb();
const server = await serveDist(process.env.PAINT_TRACE_DIST ?? join(root, 'dist'), join(root, 'bench/lib/paint-report.js'));
const pageUrl = `http://127.0.0.1:${server.address().port}/`;
const results = [];
try {
  for (let run = 0; run < runs; run++) {
    // The renderer may start recording after the navigation has begun; such a run is taken again.
    for (let attempt = 1; ; attempt++) {
      const events = await traceOnce(x.display, pageUrl);
      if (run === runs - 1 && process.env.PAINT_TRACE_OUT) writeFileSync(process.env.PAINT_TRACE_OUT, JSON.stringify({ traceEvents: events }));
      try {
        results.push(analyse(events, pageUrl));
        break;
      } catch (error) {
        if (attempt === 6) throw error;
        console.log(`run ${run + 1}: ${error.message}; once more`);
      }
    }
  }
} finally {
  server.close();
  x.stop();
}

const med = (pick) => median(results.map(pick));
const ms = (value) => `${value.toFixed(1).padStart(7)} ms`;
console.log(`chromium ${runs} runs, median ms after navigation start:`);
console.log(`  DOM interactive           ${ms(med((r) => r.interactiveMs))}`);
console.log(`  first contentful paint    ${ms(med((r) => r.paintMs))}`);
console.log(`  gap                       ${ms(med((r) => r.gapMs))}   (goal: 40 ms or less)`);
console.log(`  main thread busy in gap   ${ms(med((r) => r.mainBusyMs))}`);
console.log('time in the gap by kind (renderer main thread; raster on its workers; composite in the GPU process):');
for (const kind of [...Object.keys(kinds), 'raster', 'composite']) console.log(`  ${kind.padEnd(24)}  ${ms(med((r) => r.byKind[kind] ?? 0))}`);
console.log('largest entries in the gap:');
const names = [...new Set(results.flatMap((r) => Object.keys(r.byName)))];
for (const [name, value] of names.map((n) => [n, med((r) => r.byName[n] ?? 0)]).sort((a, b) => b[1] - a[1]).slice(0, 12)) {
  console.log(`  ${name.padEnd(52)}${ms(value)}`);
}
console.log('resources of the last run (ms after navigation start):');
for (const r of results.at(-1).resources) {
  console.log(`  ${new URL(r.url).pathname.padEnd(44)} sent ${r.sent?.toFixed(0).padStart(5)}  done ${r.finished?.toFixed(0).padStart(5) ?? '    ?'}  ${r.priority ?? ''}`);
}
