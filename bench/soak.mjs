// Soak benchmark: install cycles of one product through the page in the Hub's real window,
// against the stand-in services: download, verify, launch (a recording Wine that runs
// nothing), and the refresh when the window is returned to. The proportional memory (PSS) of
// the Hub's whole process tree is sampled every 10 cycles; after the first 10, growth should
// stay at or below 5%.
//   bench/soak.sh [cycles]      (runs this in a session bus with a throw-away keyring)
import { spawn } from 'node:child_process';
import { cpSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Builder, By } from 'selenium-webdriver';
import { processTree, treePssKb } from './lib/proc.mjs';
import { startXvfb } from './lib/xvfb.mjs';

const root = new URL('..', import.meta.url).pathname;
const hub = join(root, 'build/host/halvane-hub');
const cycles = Number(process.argv[2] ?? 100);
const product = 'Quillo';
const launched = 'Installer launched. Hub will refresh when you return.';

/** PSS in kB of each process in the tree, by program name. */
function pssByProgram(pid) {
  const out = {};
  for (const member of processTree(pid)) {
    try {
      const name = readFileSync(`/proc/${member}/comm`, 'utf8').trim();
      const pss = Number(/^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${member}/smaps_rollup`, 'utf8'))?.[1] ?? 0);
      out[name] = (out[name] ?? 0) + pss;
    } catch {
      /* process ended */
    }
  }
  return out;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(probe, what, timeoutMs = 60000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe().catch((error) => {
      if (String(error?.message).startsWith('the stand-in services ended')) throw error;
      return undefined;
    });
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out: ${what}`);
    await sleep(50);
  }
}

async function startServices() {
  const shared = process.env.HALVANE_STATE_DIR ?? join(root, '.devservices');
  const stateDir = mkdtempSync(join(tmpdir(), 'soak-services-'));
  for (const entry of readdirSync(shared)) {
    if (entry.endsWith('.pem') || entry.endsWith('.pub') || entry === 'installers') {
      cpSync(join(shared, entry), join(stateDir, entry), { recursive: true });
    }
  }
  const child = spawn(join(root, 'build/devservices/halvane-devservices'), ['--state-dir', stateDir], { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  child.stdout.on('data', (chunk) => (out += chunk));
  await until(async () => {
    if (child.exitCode !== null) throw new Error('the stand-in services ended (is another instance on their ports?)');
    return /^ready$/m.test(out);
  }, 'the stand-in services', 180000);
  const summary = JSON.parse(readFileSync(join(stateDir, 'devservices.json'), 'utf8'));
  const admin = async (method, path) => (await fetch(`${summary.apiUrl}/__admin${path}`, { method })).json();
  return { summary, stateDir, admin, stop: () => child.kill('SIGTERM') };
}

const xvfb = await startXvfb();
const services = await startServices();
const home = mkdtempSync(join(tmpdir(), 'soak-home-'));
// Records each start instead of running the installer.
const starts = join(home, 'wine-starts.txt');
writeFileSync(join(home, 'wine'), `#!/bin/sh\necho "$*" >> '${starts}'\n`, { mode: 0o755 });
const env = {
  ...process.env,
  PATH: `${home}:${process.env.PATH}`,
  DISPLAY: xvfb.display,
  HOME: home,
  XDG_DATA_HOME: join(home, 'data'),
  XDG_CONFIG_HOME: join(home, 'config'),
  HALVANE_HUB_AUTOMATION: '1',
  HALVANE_HUB_EXTRA_CA_CERTS: join(services.stateDir, 'ca.pem'),
};
const port = 40000 + Math.floor(Math.random() * 20000);
const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: 'ignore' });
let driver;
try {
  await until(async () => (await fetch(`http://127.0.0.1:${port}/status`)).ok, 'WebKitWebDriver');
  driver = await new Builder()
    .usingServer(`http://127.0.0.1:${port}`)
    .withCapabilities({ browserName: 'Halvane Hub', 'webkitgtk:browserOptions': { binary: hub, args: [] } })
    .build();
  const pid = processTree(driverProcess.pid).find((p) => p !== driverProcess.pid && readFileSync(`/proc/${p}/cmdline`, 'utf8').startsWith(hub));
  await driver.manage().setTimeouts({ script: 90000 });
  await driver.get('hv://localhost/');
  const { email, password } = services.summary.demoAccount;
  await (await until(() => driver.findElement(By.css('input[type="email"]')), 'the sign-in form')).sendKeys(email);
  await driver.findElement(By.css('input[type="password"]')).sendKeys(password);
  await driver.findElement(By.xpath('//button[.//span[text()="Sign In With Password"]]')).click();
  const item = await until(async () => {
    for (const candidate of await driver.findElements(By.css('.product-item'))) {
      if ((await driver.executeScript('return arguments[0].innerText', candidate)).startsWith(product)) return candidate;
    }
    return undefined;
  }, `${product} in the library`);
  await item.click();

  const productCalls = async () =>
    (await services.admin('GET', '/requests')).requests.filter((r) => r.method === 'GET' && r.path === '/me/products').length;
  // Waits in the page (50 ms polls) for the install button, clicks it when asked, and then
  // waits for the launch's status line; gives up after a minute.
  const inPage = `
    const [step, launched, done] = arguments;
    const button = () => document.querySelector('.action-row > button');
    const status = () => document.querySelector('.status-line')?.innerText;
    const end = Date.now() + 60000;
    const wait = (probe) => new Promise((resolve, reject) => {
      const tick = () => (probe() ? resolve() : Date.now() > end ? reject(new Error('timed out')) : setTimeout(tick, 50));
      tick();
    });
    (async () => {
      await wait(() => button() && !button().disabled);
      if (step === 'click') {
        button().click();
        await wait(() => status() === launched);
      }
    })().then(() => done('ok'), (error) => done(String(error)));`;
  const samples = [];
  const started = Date.now();
  for (let cycle = 1; cycle <= cycles; cycle++) {
    // The demo account's daily download allowance would end the run otherwise.
    if (cycle % 50 === 0) await services.admin('POST', '/accounts/reset-downloads');
    // Each step waits inside the page, one WebDriver call apiece: the automation's own
    // bookkeeping for repeated lookups would otherwise show up in the web process's memory.
    const clicked = await driver.executeAsyncScript(inPage, 'click', launched);
    if (clicked !== 'ok') throw new Error(`cycle ${cycle}: the installer launched: ${clicked}`);
    // Back in the window: the refresh runs and the button is ready again.
    const before = await productCalls();
    await driver.executeScript("window.dispatchEvent(new Event('focus'))");
    await until(async () => (await productCalls()) > before, `cycle ${cycle}: the refresh on return`);
    const ready = await driver.executeAsyncScript(inPage, 'ready', launched);
    if (ready !== 'ok') throw new Error(`cycle ${cycle}: the refresh done: ${ready}`);
    if (cycle % 10 === 0) {
      const pss = treePssKb(pid);
      samples.push(pss);
      const parts = Object.entries(pssByProgram(pid))
        .map(([name, kb]) => `${name} ${(kb / 1024).toFixed(1)}`)
        .join(', ');
      const nodes = await driver.executeScript("return document.getElementsByTagName('*').length");
      console.log(`cycle ${String(cycle).padStart(3)}: tree PSS ${(pss / 1024).toFixed(1)} MiB [${parts}], ${nodes} elements (${((Date.now() - started) / cycle).toFixed(0)} ms a cycle)`);
    }
  }
  // A minute without work: what the engine gives back on its own was garbage, not a leak.
  await sleep(60000);
  const idle = treePssKb(pid);
  console.log(`after a minute idle: tree PSS ${(idle / 1024).toFixed(1)} MiB`);
  if (samples.length >= 2) {
    const growth = ((samples.at(-1) - samples[0]) / samples[0]) * 100;
    const peak = ((Math.max(...samples) - samples[0]) / samples[0]) * 100;
    console.log(`installers started through Wine: ${readFileSync(starts, 'utf8').trim().split('\n').length} of ${cycles}`);
    console.log(`growth after the first 10 cycles: ${growth.toFixed(1)}% at the end, ${peak.toFixed(1)}% at the peak (goal: at most 5%)`);
  }
} finally {
  await driver?.quit().catch(() => undefined);
  driverProcess.kill('SIGTERM');
  services.stop();
  xvfb.stop();
  rmSync(home, { recursive: true, force: true });
}
