// An install waits while a program that loads plug-ins runs, in the Hub's real window against
// the stand-in services, with real installers run by Wine.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { spawn, type ChildProcess } from 'node:child_process';
import { cpSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { By, type WebDriver } from 'selenium-webdriver';
import { devservicesBuilt, startDevServices, type DevServices } from './support/devservices';
import { hubProfile, signInWithPassword } from './support/hub-profile';
import { hubEngine, pageUrl, startHubSession, type HubSession } from './support/hub-session';
import { repoRoot, startXvfb, waitFor, type Started } from './support/processes';
import { bundleVersion, createPrefix, stopWine, waitForWine, wineAvailable, wineEnv } from './support/wine';

const ready = devservicesBuilt() && wineAvailable();

/**
 * A running program whose first argument is `name`. Wine shows a Windows program in /proc
 * this way ("C:\...\FL64.exe"), so a plain process stands for a DAW that Wine runs.
 */
async function startNamed(name: string, prefix: string): Promise<ChildProcess> {
  const child = hubEngine === 'windows' ? startInPrefix(name, prefix) : spawn('sleep', ['600'], { argv0: name, stdio: 'ignore' });
  await waitFor(`${name} to run`, () => {
    try {
      return readFileSync(`/proc/${child.pid}/cmdline`, 'utf8').startsWith(name) || undefined;
    } catch {
      return undefined;
    }
  });
  return child;
}

/** For the Windows Hub, which lists the prefix's own processes: an idle Windows program at that path. */
function startInPrefix(windowsPath: string, prefix: string): ChildProcess {
  const file = join(prefix, 'drive_c', windowsPath.slice(3).replaceAll('\\', '/'));
  mkdirSync(join(file, '..'), { recursive: true });
  cpSync(process.env.HUB_IDLE_PROGRAM ?? join(repoRoot, 'build-windows/host/hub_test_idle_program.exe'), file);
  return spawn('wine', [windowsPath], { env: { ...process.env, ...wineEnv, WINEPREFIX: prefix }, stdio: 'ignore' });
}

/**
 * A program named `name`, on no list, that has `file` mapped as a host maps a plug-in it
 * loaded. Resolves once the map is in place.
 */
async function startHolding(name: string, file: string): Promise<ChildProcess> {
  const child = spawn(join(repoRoot, 'build/host/file_holder'), [file], { argv0: name, stdio: ['pipe', 'pipe', 'ignore'] });
  await new Promise<void>((resolve, reject) => {
    child.stdout?.once('data', () => resolve());
    child.once('exit', (code) => reject(new Error(`file_holder ended with ${code}`)));
  });
  return child;
}

async function stop(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGKILL');
  await ended;
}

describe.skipIf(!ready)('installs wait for the DAW', () => {
  let xvfb: Started;
  let services: DevServices;
  let prefix: string;
  let hub: HubSession;
  let driver: WebDriver;
  const daws: ChildProcess[] = [];
  const vst3 = () => join(prefix, 'drive_c/Program Files/Common Files/VST3');
  // A launched installer runs on its own: Wine may not have started it when the page says so.
  async function installedAt(bundle: string, version: string) {
    await waitFor(`${bundle} at ${version}`, () => bundleVersion(prefix, bundle) === version || undefined, 60000);
    await waitForWine(prefix);
  }

  const textOf = (css: string) =>
    driver.executeScript<string>('const e = document.querySelector(arguments[0]); return e ? e.innerText : ""', css);
  const waitForText = (css: string, expected: string, timeout = 60000) =>
    driver.wait(async () => (await textOf(css)).includes(expected), timeout, `"${css}" never showed "${expected}"`);
  async function select(name: string) {
    await driver.executeScript(`[...document.querySelectorAll('.product-item')].find((e) => e.innerText.startsWith(arguments[0])).click()`, name);
    await driver.wait(async () => (await textOf('.detail-grid h2')) === name, 10000, `the panel never showed ${name}`);
  }
  const actionButton = (label: string) => driver.findElement(By.xpath(`//div[@class="action-row"]/button[normalize-space()="${label}"]`));
  const noteButton = (label: string) => driver.findElement(By.xpath(`//div[contains(@class,"plugin-host-note")]//button[normalize-space()="${label}"]`));
  const rowText = (name: string) =>
    driver.executeScript<string>(
      `return [...document.querySelectorAll('.product-item')].map((e) => e.innerText).find((t) => t.startsWith(arguments[0])) ?? ''`,
      name,
    );

  beforeAll(async () => {
    const x = await startXvfb();
    xvfb = x.server;
    services = await startDevServices();
    const varnel = services.summary.installers.find((i) => i.productId === 'varnel' && i.version === '1.0.9');
    if (!varnel) throw new Error('the stand-in serves no Varnel 1.0.9');
    prefix = createPrefix([varnel.file]);
    // Windows names a program with its extension.
    const setting = hubEngine === 'windows' ? 'halvane-test-daw.exe=Test Studio' : 'halvane-test-daw=Test Studio';
    const profile = hubProfile({ display: x.display, prefix, services, extra: { HALVANE_HUB_PLUGIN_HOSTS: setting } });
    hub = await startHubSession(profile.env);
    driver = hub.driver;
    await driver.get(pageUrl);
    await signInWithPassword(driver, services.summary.demoAccount, 'Varnel');
    await driver.wait(async () => (await rowText('Varnel')).includes('1.0.9'), 30000, 'Varnel never read 1.0.9');
  }, 300_000);

  afterAll(async () => {
    for (const daw of daws) await stop(daw);
    await hub?.quit();
    if (prefix) stopWine(prefix);
    await services?.stop();
    await xvfb?.stop();
  });

  it('holds the installer back while a known DAW runs, and "Check again" lets it start once the DAW has closed', async () => {
    const daw = await startNamed('C:\\Program Files\\Image-Line\\FL Studio 2024\\FL64.exe', prefix);
    daws.push(daw);
    await select('Varnel');
    await actionButton('Update').click();
    const text = 'Close FL Studio before installing Varnel: it may have Varnel loaded';
    await waitForText('.plugin-host-note', text);
    expect(await textOf('.status-line')).toContain(text);

    // Still running: asking again keeps the install waiting.
    await noteButton('Check again').click();
    await waitForText('.plugin-host-note', text);
    expect(bundleVersion(prefix, 'Varnel.vst3')).toBe('1.0.9');

    await stop(daw);
    await noteButton('Check again').click();
    await waitForText('.status-line', 'Installer launched. Hub will refresh when you return.');
    await installedAt('Varnel.vst3', '1.0.13');
    expect(await driver.findElements(By.css('.plugin-host-note'))).toHaveLength(0);
  });

  it('"Install anyway" goes on while a DAW named by the setting runs', async () => {
    daws.push(await startNamed(hubEngine === 'windows' ? 'C:\\Studio\\halvane-test-daw.exe' : '/opt/studio/halvane-test-daw', prefix));
    // Quillo at an older version: a copy of Varnel's bundle.
    const bundle = join(vst3(), 'Quillo.vst3');
    cpSync(join(vst3(), 'Varnel.vst3'), bundle, { recursive: true });
    const info = join(bundle, 'Contents/Resources/moduleinfo.json');
    writeFileSync(info, JSON.stringify({ ...JSON.parse(readFileSync(info, 'utf8')), Name: 'Quillo', Version: '1.0.0' }));
    await driver.findElement(By.css('button[title="Refresh library"]')).click();
    await driver.wait(async () => (await rowText('Quillo')).includes('1.0.0'), 30000, 'Quillo never read 1.0.0');
    await select('Quillo');
    await actionButton('Update').click();
    await waitForText('.plugin-host-note', 'Close Test Studio before installing Quillo: it may have Quillo loaded');
    await noteButton('Install anyway').click();
    await waitForText('.status-line', 'Installer launched. Hub will refresh when you return.');
    await installedAt('Quillo.vst3', '1.0.1');
  });

  // Windows asks the Restart Manager, which Wine only stubs.
  it.skipIf(hubEngine === 'windows')('finds a program on no list that has the installed plug-in loaded, by the files the scan found', async () => {
    for (const daw of daws) await stop(daw);
    const renamed = await startHolding('C:\\Tools\\Renamed Studio.exe', join(vst3(), 'Varnel.vst3/Contents/Resources/moduleinfo.json'));
    daws.push(renamed);
    await select('Varnel');
    await actionButton('Re-install').click();
    const text = 'Close Renamed Studio before installing Varnel: it may have Varnel loaded';
    await waitForText('.plugin-host-note', text);
    await stop(renamed);
    await noteButton('Check again').click();
    await waitForText('.status-line', 'Installer launched. Hub will refresh when you return.');
    await installedAt('Varnel.vst3', '1.0.13');
  });
});

