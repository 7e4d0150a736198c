// What the web process's script engine costs an interaction with and without its JIT: inside
// the Hub's own page, through WebDriver, a library-sized re-render (filter, sort and rebuild a
// list of products, then lay it out) and a JSON round trip of a large manifest, each timed in
// the page. Same binary, same run; the JIT is switched by JavaScriptCore's environment option.
// The Hub as built turns the JIT off; the other side forces it on.
//   node bench/script-speed.mjs [rounds]      (median of the rounds, 5 unless told)
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Builder } from 'selenium-webdriver';
import { median } from './lib/proc.mjs';
import { startXvfb } from './lib/xvfb.mjs';
import { loadLine, loadMark, machineLoad } from './lib/load.mjs';
import { until } from './lib/wait.mjs';

if (!process.env.DBUS_SESSION_BUS_ADDRESS) {
  const again = spawnSync('dbus-run-session', ['--', process.execPath, ...process.argv.slice(1)], { stdio: 'inherit' });
  process.exit(again.status ?? 1);
}

const root = new URL('..', import.meta.url).pathname;
const hub = join(root, 'build/host/halvane-hub');
const rounds = Number(process.argv[2] ?? 5);
const load = machineLoad();

// Runs in the page; returns milliseconds per repetition of each workload.
const workload = `
  const done = arguments[arguments.length - 1];
  const products = Array.from({ length: 400 }, (_, i) => ({
    id: 'product-' + i, name: ['Vessel', 'Brevik', 'Orla', 'Tarn', 'Kestrel'][i % 5] + ' ' + (i * 7919 % 1000),
    version: '1.' + (i % 13) + '.' + (i % 7), installed: i % 3 ? '1.' + (i % 11) + '.0' : null,
    sha256: (i * 2654435761 >>> 0).toString(16).padStart(64, 'a'), size: i * 1048576,
  }));
  const host = document.createElement('ul');
  host.style.cssText = 'position:fixed;left:0;top:0;width:400px;opacity:0';
  document.body.append(host);
  const render = (filter) => {
    const rows = products.filter((p) => p.name.toLowerCase().includes(filter))
      .sort((a, b) => a.name.localeCompare(b.name))
      .map((p) => {
        const li = document.createElement('li');
        const title = document.createElement('strong');
        title.textContent = p.name;
        const state = document.createElement('span');
        state.textContent = p.installed === null ? 'Not installed' : p.installed === p.version ? 'Up to date' : 'Update to ' + p.version;
        li.append(title, state);
        return li;
      });
    host.replaceChildren(...rows);
    return host.offsetHeight;
  };
  const time = (fn, times) => {
    const start = performance.now();
    for (let i = 0; i < times; i++) fn(i);
    return (performance.now() - start) / times;
  };
  const filters = ['', 'v', 'ta', 'bre', 'o', 'k'];
  const manifest = JSON.stringify({ products });
  const result = {
    'list re-render (400 products)': time((i) => render(filters[i % filters.length]), 60),
    'manifest JSON round trip': time(() => JSON.stringify(JSON.parse(manifest).products.map((p) => ({ ...p, size: p.size + 1 }))), 60),
  };
  host.remove();
  done(result);`;

async function measure(display, env) {
  const home = mkdtempSync(join(tmpdir(), 'hub-bench-'));
  const port = 40000 + Math.floor(Math.random() * 20000);
  const driverEnv = { ...process.env, ...env, DISPLAY: display, HOME: home, XDG_DATA_HOME: join(home, 'data'), HALVANE_HUB_AUTOMATION: '1' };
  const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`], { env: driverEnv, stdio: 'ignore' });
  try {
    await until(async () => (await fetch(`http://127.0.0.1:${port}/status`)).ok, 'WebKitWebDriver');
    const driver = await new Builder()
      .usingServer(`http://127.0.0.1:${port}`)
      .withCapabilities({ browserName: 'Halvane Hub', 'webkitgtk:browserOptions': { binary: hub, args: [] } })
      .build();
    try {
      await driver.manage().setTimeouts({ script: 60000 });
      // A first pass warms the engine up as an open window would be by then.
      await driver.executeAsyncScript(workload);
      return await driver.executeAsyncScript(workload);
    } finally {
      await driver.quit();
    }
  } finally {
    driverProcess.kill('SIGTERM');
    rmSync(home, { recursive: true, force: true, maxRetries: 10 });
  }
}

console.log(loadLine(load));
const sides = { 'JIT on': { JSC_useJIT: '1' }, 'as built': {} };
const x = await startXvfb();
const results = Object.fromEntries(Object.keys(sides).map((side) => [side, []]));
try {
  for (let i = 0; i < rounds; i++) {
    for (const [side, env] of Object.entries(sides)) results[side].push(await measure(x.display, env));
  }
} finally {
  x.stop();
}
const [first, second] = Object.keys(sides);
console.log(`${rounds} rounds each, median ms per repetition, in the Hub's page:`);
for (const name of Object.keys(results[first][0])) {
  const a = median(results[first].map((r) => r[name]));
  const b = median(results[second].map((r) => r[name]));
  console.log(`  ${name.padEnd(32)} ${first} ${a.toFixed(2).padStart(7)}   ${second} ${b.toFixed(2).padStart(7)}   ${second}/${first} ${(b / a).toFixed(2)}x${loadMark(load)}`);
}
