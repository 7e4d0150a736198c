// A returning user for the start-up benchmark: a throw-away unlocked keyring in this D-Bus
// session, the stand-in services on loopback, a Wine prefix with two products installed by
// their real installers, and a Hub profile whose session was kept by signing in once.
import { spawn, spawnSync } from 'node:child_process';
import { cpSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Builder, By } from 'selenium-webdriver';
import { until } from './wait.mjs';

const wineEnv = { WINEDEBUG: '-all', WINEDLLOVERRIDES: 'mscoree,mshtml=' };

/** Sets GNOME_KEYRING_CONTROL for this process; the daemon ends with the D-Bus session. */
export function startTestKeyring() {
  const home = mkdtempSync(join(tmpdir(), 'bench-keyring-'));
  const started = spawnSync('gnome-keyring-daemon', ['--unlock', '--components=secrets'], {
    input: 'hub-tests\n',
    env: { ...process.env, XDG_DATA_HOME: home },
    encoding: 'utf8',
  });
  const control = /^GNOME_KEYRING_CONTROL=(.*)$/m.exec(started.stdout ?? '')?.[1];
  if (started.status !== 0 || !control) throw new Error(`no test keyring: ${started.stderr}`);
  process.env.GNOME_KEYRING_CONTROL = control;
  return { stop: () => rmSync(home, { recursive: true, force: true }) };
}

/** The stand-in services with a fresh state folder that carries this build's keys and installers. */
export async function startServices(root) {
  const shared = join(root, '.devservices');
  const stateDir = mkdtempSync(join(tmpdir(), 'bench-devservices-'));
  for (const entry of readdirSync(shared)) {
    if (entry.endsWith('.pem') || entry.endsWith('.pub') || entry === 'installers') cpSync(join(shared, entry), join(stateDir, entry), { recursive: true });
  }
  const child = spawn(join(root, 'build/devservices/halvane-devservices'), ['--state-dir', stateDir], { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (data) => (output += data));
  child.stderr.on('data', (data) => (output += data));
  await until(async () => /^ready$/m.test(output), `the stand-in services (${output})`, 180000);
  const summary = JSON.parse(readFileSync(join(stateDir, 'devservices.json'), 'utf8'));
  return {
    summary,
    caFile: join(stateDir, 'ca.pem'),
    stop: () => {
      child.kill('SIGTERM');
      rmSync(stateDir, { recursive: true, force: true });
    },
  };
}

function runWine(command, args, prefix) {
  const result = spawnSync(command, args, { env: { ...process.env, ...wineEnv, WINEPREFIX: prefix }, stdio: 'ignore', timeout: 300000 });
  if (result.status !== 0) throw new Error(`${command} ${args.join(' ')} failed with ${result.status ?? result.signal}`);
}

/** A prefix with the stand-in's installers of `wanted` ("id:version") run in it. */
export function makePrefix(summary, wanted) {
  const prefix = join(mkdtempSync(join(tmpdir(), 'bench-wine-')), 'prefix');
  runWine('wineboot', ['--init'], prefix);
  runWine('wineserver', ['-w'], prefix);
  for (const want of wanted) {
    const [id, version] = want.split(':');
    const installer = summary.installers.find((i) => i.productId === id && i.version === version);
    if (!installer) throw new Error(`the stand-in serves no installer for ${want}`);
    runWine('wine', [installer.file], prefix);
    runWine('wineserver', ['-w'], prefix);
  }
  return {
    prefix,
    stop: () => {
      spawnSync('wineserver', ['-k'], { env: { ...process.env, WINEPREFIX: prefix }, stdio: 'ignore' });
      rmSync(join(prefix, '..'), { recursive: true, force: true });
    },
  };
}

/** The environment of one Hub profile: its own home, settings and data folders. */
export function hubProfile(display, prefix, caFile) {
  const home = mkdtempSync(join(tmpdir(), 'bench-hub-home-'));
  const env = {
    ...process.env,
    ...wineEnv,
    DISPLAY: display,
    HOME: home,
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CONFIG_HOME: join(home, '.config'),
    WINEPREFIX: prefix,
    HALVANE_HUB_EXTRA_CA_CERTS: caFile,
  };
  return { env, stop: () => rmSync(home, { recursive: true, force: true, maxRetries: 10 }) };
}

/** Signs in once with the password fallback, so the profile and keyring keep the session. */
export async function seedSession(hub, profile, account) {
  const port = 40000 + Math.floor(Math.random() * 20000);
  const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`], { env: { ...profile.env, HALVANE_HUB_AUTOMATION: '1' }, stdio: 'ignore' });
  try {
    await until(async () => (await fetch(`http://127.0.0.1:${port}/status`)).ok, 'WebKitWebDriver');
    const driver = await new Builder()
      .usingServer(`http://127.0.0.1:${port}`)
      .withCapabilities({ browserName: 'Halvane Hub', 'webkitgtk:browserOptions': { binary: hub, args: [] } })
      .build();
    try {
      const field = (css) => until(async () => (await driver.findElements(By.css(css)))[0], css, 30000);
      await (await field('input[type="email"]')).sendKeys(account.email);
      await (await field('input[type="password"]')).sendKeys(account.password);
      await driver.findElement(By.xpath('//button[.//span[text()="Sign In With Password"]]')).click();
      await field('.product-list .product-item .status');
      // The token reaches the keyring a moment after the library shows.
      await until(() => driver.executeScript('return localStorage.getItem("hv-software-center-session") !== null'), 'the kept session', 30000);
    } finally {
      await driver.quit();
    }
  } finally {
    driverProcess.kill('SIGTERM');
  }
}
