// "Update all" benchmark: the Linux Hub in its real window (under Xvfb) updates PRODUCTS
// products against the stand-in services, whose download host is slowed to a fixed rate and
// whose installers (run by Wine) each wait a fixed time. Each round presses "Update all" and
// times it to "Updated N of N products", alternating the queue one product after the other
// (the page address's `update_all_ahead=no`) and with the next download running ahead, in the
// same Hub, so both see the same machine. Also the Hub process's peak resident memory in each
// round, sampled every 50 ms.
//
// The stand-in listens on its fixed ports, so run it in a network and process namespace of its
// own, from the repository's root, after scripts/build.sh:
//   unshare -n -p -f --mount-proc bash -c 'ip link set lo up && exec dbus-run-session -- bash -c \
//     "source scripts/lib.sh; start_test_keyring; taskset -c 8,9 node bench/update-all.mjs [rounds]"'
// UPDATE_ALL_PRODUCTS (5), UPDATE_ALL_RATE bytes a second (32768), UPDATE_ALL_INSTALLER_SECONDS (3).
import { spawn, spawnSync } from 'node:child_process';
import { cpSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { clearInterval, setInterval } from 'node:timers';
import { Builder, By } from 'selenium-webdriver';
import { median, processTree } from './lib/proc.mjs';
import { hubProfile } from './lib/returning-user.mjs';
import { startXvfb } from './lib/xvfb.mjs';
import { loadLine, loadMark, machineLoad } from './lib/load.mjs';
import { sleep, until } from './lib/wait.mjs';

const root = new URL('..', import.meta.url).pathname;
const hubBinary = join(root, 'build/host/halvane-hub');
const servicesBinary = join(root, 'build/devservices/halvane-devservices');
const sharedState = process.env.HALVANE_STATE_DIR ?? join(root, '.devservices');
const rounds = Number(process.argv[2] ?? 2);
const productCount = Number(process.env.UPDATE_ALL_PRODUCTS ?? 5);
const bytesPerSecond = Number(process.env.UPDATE_ALL_RATE ?? 32768);
const installerSeconds = Number(process.env.UPDATE_ALL_INSTALLER_SECONDS ?? 3);
const GOAL = 0.65;
const wineEnv = { WINEDEBUG: '-all', WINEDLLOVERRIDES: 'mscoree,mshtml=' };
const temp = mkdtempSync(join(tmpdir(), 'hub-update-all-'));
const stops = [];

const load = machineLoad();
console.log(loadLine(load));
console.log(`cores: ${spawnSync('taskset', ['-cp', String(process.pid)], { encoding: 'utf8' }).stdout.trim()}; other sessions may share this machine`);

// Products of their own, each owned, installed at 1.0.0 and offered at 2.0.0.
const names = ['Ardel', 'Bexon', 'Corvin', 'Dulma', 'Esker', 'Fennet', 'Garrow', 'Halden'].slice(0, productCount);
if (names.length < productCount || productCount < 2) throw new Error('UPDATE_ALL_PRODUCTS must be 2 to 8');
const products = names.map((name) => ({
  id: name.toLowerCase(),
  name,
  type: 'Audio Effect',
  tagline: `${name} for the benchmark`,
  accent: '#d6a743',
  formats: ['VST3'],
  installTargets: [
    {
      platform: 'windows-x64',
      bundleName: `${name}.vst3`,
      installerKind: 'exe',
      formats: ['VST3'],
      windowsVst3Path: `C:\\Program Files\\Common Files\\VST3\\${name}.vst3`,
    },
  ],
}));
const account = { email: 'bench@halvane.test', password: 'halvane-bench' };

function writeFixtures() {
  const dir = join(temp, 'fixtures');
  mkdirSync(dir);
  const releases = products.map((product) => ({
    productId: product.id,
    version: '2.0.0',
    channel: 'stable',
    platform: 'windows-x64',
    releaseDate: '2026-06-01',
    minOs: 'Windows 10',
    installerKind: 'exe',
    notes: ['Benchmark release.'],
    installerSeconds,
  }));
  writeFileSync(join(dir, 'catalogue.json'), JSON.stringify({ products, releases }));
  const owned = products.map((product) => ({ id: product.id, ownedSince: '2026-01-01' }));
  writeFileSync(
    join(dir, 'accounts.json'),
    JSON.stringify({ accounts: [{ id: 'bench', ...account, displayName: 'Bench Customer', products: owned, downloadLimit: 1000 }] }),
  );
  return dir;
}

function started(command, args, env) {
  const child = spawn(command, args, { env, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  let output = '';
  child.stdout.on('data', (data) => (output += data));
  child.stderr.on('data', (data) => (output += data));
  const stop = () => {
    try {
      process.kill(-child.pid, 'SIGTERM');
    } catch {
      /* already gone */
    }
  };
  stops.push(stop);
  return { child, output: () => output, stop };
}

async function startServices() {
  const stateDir = join(temp, 'state');
  mkdirSync(stateDir);
  for (const entry of readdirSync(sharedState)) {
    if (entry.endsWith('.pem') || entry.endsWith('.pub') || entry === 'installers') cpSync(join(sharedState, entry), join(stateDir, entry), { recursive: true });
  }
  const services = started(servicesBinary, ['--state-dir', stateDir, '--fixtures', writeFixtures()], process.env);
  await until(async () => /^ready$/m.test(services.output()), 'the stand-in services', 180_000);
  const summary = JSON.parse(readFileSync(join(stateDir, 'devservices.json'), 'utf8'));
  const admin = async (method, path, body) => {
    const answer = await fetch(`${summary.apiUrl}/__admin${path}`, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!answer.ok) throw new Error(`admin ${method} ${path}: ${answer.status} ${await answer.text()}`);
  };
  const installer = summary.installers.find((entry) => entry.productId === products[0].id);
  return { caFile: join(stateDir, 'ca.pem'), admin, installerBytes: installer?.sizeBytes ?? 0 };
}

function wine(args, prefix) {
  const result = spawnSync(args[0], args.slice(1), { env: { ...process.env, ...wineEnv, WINEPREFIX: prefix }, stdio: 'ignore', timeout: 180_000 });
  if (result.status !== 0) throw new Error(`${args.join(' ')} failed with ${result.status ?? result.signal}`);
}

/** Every product back at 1.0.0, as its installer would have left it. */
function installOldVersions(prefix) {
  for (const { name } of products) {
    const resources = join(prefix, 'drive_c/Program Files/Common Files/VST3', `${name}.vst3`, 'Contents/Resources');
    mkdirSync(resources, { recursive: true });
    writeFileSync(join(resources, 'moduleinfo.json'), JSON.stringify({ Name: name, Version: '1.0.0' }));
  }
}

async function startHub(display, caFile, prefix) {
  const profile = hubProfile(display, prefix, caFile);
  stops.push(profile.stop);
  const env = { ...profile.env, HALVANE_HUB_AUTOMATION: '1' };
  const port = 40000 + Math.floor(Math.random() * 20000);
  const webdriver = started('WebKitWebDriver', [`--port=${port}`], env);
  await until(async () => (await fetch(`http://127.0.0.1:${port}/status`)).ok, 'WebKitWebDriver');
  const driver = await new Builder()
    .usingServer(`http://127.0.0.1:${port}`)
    .withCapabilities({ browserName: 'Halvane Hub', 'webkitgtk:browserOptions': { binary: hubBinary, args: [] } })
    .build();
  stops.push(() => driver.quit().catch(() => undefined));
  const hubPid = await until(
    async () => processTree(webdriver.child.pid).find((pid) => pid !== webdriver.child.pid && readFileSync(`/proc/${pid}/cmdline`, 'utf8').startsWith(hubBinary)),
    'the Hub process',
  );
  return { driver, hubPid };
}

const textOf = (driver, css) => driver.executeScript('const e = document.querySelector(arguments[0]); return e ? e.innerText : ""', css);

async function signIn(driver) {
  await driver.get('hv://localhost/');
  await until(async () => (await driver.findElements(By.css('input[type="password"]'))).length > 0, 'the sign-in form', 30_000);
  const email = await driver.findElement(By.css('input[type="email"]'));
  await email.clear();
  await email.sendKeys(account.email);
  const password = await driver.findElement(By.css('input[type="password"]'));
  await password.clear();
  await password.sendKeys(account.password);
  await driver.findElement(By.xpath('//button[.//span[text()="Sign In With Password"]]')).click();
  await until(async () => (await textOf(driver, '.service-pill')).includes('Connected'), 'the library', 30_000);
}

function residentKb(pid) {
  return Number(/^VmRSS:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0);
}

/** One press of "Update all" to its end: seconds, and the Hub process's peak resident memory. */
async function round(hub, prefix, ahead) {
  installOldVersions(prefix);
  const button = By.xpath(`//button[normalize-space()="Update all (${productCount})"]`);
  await hub.driver.findElement(By.css('button[title="Refresh library"]')).click();
  await until(async () => (await hub.driver.findElements(button)).length === 1, `"Update all (${productCount})"`, 30_000);
  // The query is read at the press; changing it in place keeps the page and its session.
  await hub.driver.executeScript(`history.replaceState(null, '', location.pathname + (arguments[0] ? '' : '?update_all_ahead=no'))`, ahead);
  let peakKb = residentKb(hub.hubPid);
  const sampler = setInterval(() => (peakKb = Math.max(peakKb, residentKb(hub.hubPid))), 50);
  const started = performance.now();
  await hub.driver.findElement(button).click();
  const done = `Updated ${productCount} of ${productCount} products`;
  await until(async () => (await textOf(hub.driver, '.status-line')).includes(done), done, 600_000);
  const seconds = (performance.now() - started) / 1000;
  clearInterval(sampler);
  // The prefix's server lingers after the last installer; each round starts without it.
  wine(['wineserver', '-w'], prefix);
  return { seconds, peakKb };
}

try {
  const x = await startXvfb();
  stops.push(x.stop);
  const services = await startServices();
  await services.admin('POST', '/download-fault', { file: '*', fault: 'slow', bytesPerSecond });
  const prefix = join(temp, 'prefix');
  wine(['wineboot', '--init'], prefix);
  wine(['wineserver', '-w'], prefix);
  const hub = await startHub(x.display, services.caFile, prefix);
  await signIn(hub.driver);
  const kib = (services.installerBytes / 1024).toFixed(0);
  console.log(
    `set-up: ${productCount} products, installers of ${kib} KiB served at ${bytesPerSecond} B/s ` +
      `(${(services.installerBytes / bytesPerSecond).toFixed(1)} s each), each installer waits ${installerSeconds} s under Wine`,
  );
  const results = { after: [], before: [] };
  for (let i = 0; i < rounds; i++) {
    for (const ahead of i % 2 === 0 ? [false, true] : [true, false]) {
      const result = await round(hub, prefix, ahead);
      results[ahead ? 'after' : 'before'].push(result);
      console.log(`round ${i + 1} ${ahead ? 'ahead          ' : 'one after other'}: ${result.seconds.toFixed(2)} s, Hub peak RSS ${(result.peakKb / 1024).toFixed(1)} MiB`);
    }
  }
  const before = median(results.before.map((r) => r.seconds));
  const after = median(results.after.map((r) => r.seconds));
  const ratio = after / before;
  const peak = (list) => Math.max(...list.map((r) => r.peakKb)) / 1024;
  console.log(`figure: update all, one after the other: ${before.toFixed(2)} s (median of ${rounds})`);
  console.log(`figure: update all, downloading ahead:   ${after.toFixed(2)} s (median of ${rounds})`);
  console.log(`figure: ratio ${ratio.toFixed(3)}${loadMark(load)} (goal <= ${GOAL}: ${ratio <= GOAL ? 'met' : 'NOT met'})`);
  // The host holds one installer in memory until it is verified and written: one ahead may add that much.
  const grown = peak(results.after) - peak(results.before);
  const bound = services.installerBytes / 1048576 + 64;
  console.log(
    `figure: Hub peak RSS ${peak(results.before).toFixed(1)} MiB one after the other, ${peak(results.after).toFixed(1)} MiB ahead ` +
      `(${grown >= 0 ? '+' : ''}${grown.toFixed(1)} MiB; bound +${bound.toFixed(1)} MiB: ${grown <= bound ? 'within' : 'OVER'})`,
  );
  console.log(loadLine(machineLoad()).replace('at start', 'at end'));
} finally {
  for (const stop of stops.reverse()) {
    try {
      await stop();
    } catch {
      /* one failed stop must not keep the rest */
    }
  }
  await sleep(200);
  spawnSync('wineserver', ['-k'], { env: { ...process.env, WINEPREFIX: join(temp, 'prefix') }, stdio: 'ignore' });
  rmSync(temp, { recursive: true, force: true, maxRetries: 10 });
}
