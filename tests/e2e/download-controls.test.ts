// Downloads the user can watch, stop and resume, and "Update all", in the Hub's real window
// against the stand-in services, with real installers run by Wine.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { cpSync, existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { By, type WebDriver } from 'selenium-webdriver';
import { devservicesBuilt, startDevServices, type DevServices } from './support/devservices';
import { pageUrl, startHubSession, type HubSession } from './support/hub-session';
import { startXvfb, tempDir, type Started } from './support/processes';
import { bundleVersion, createPrefix, stopWine, waitForWine, wineAvailable, waitForInstalled, wineEnv } from './support/wine';

const ready = devservicesBuilt() && wineAvailable();

interface LoggedRequest {
  method: string;
  path: string;
  status: number;
}

describe.skipIf(!ready)('downloads the user can watch, stop and resume', () => {
  let xvfb: Started;
  let services: DevServices;
  let prefix: string;
  let home: string;
  let hub: HubSession;
  let driver: WebDriver;
  const vst3 = () => join(prefix, 'drive_c/Program Files/Common Files/VST3');
  const hubDownloads = () => join(home, 'Downloads', 'Halvane', 'Hub');

  const textOf = (css: string) =>
    driver.executeScript<string>('const e = document.querySelector(arguments[0]); return e ? e.innerText : ""', css);
  const waitForText = (css: string, expected: string, timeout = 60000) =>
    driver.wait(async () => (await textOf(css)).includes(expected), timeout, `"${css}" never showed "${expected}"`);
  const requests = async () => ((await services.admin('GET', '/requests')) as { requests: LoggedRequest[] }).requests;
  const fileGets = async (file: string) => (await requests()).filter((r) => r.method === 'GET' && r.path.endsWith(`/${file}`));
  const rowText = (name: string) =>
    driver.executeScript<string>(
      `return [...document.querySelectorAll('.product-item')].map((e) => e.innerText).find((t) => t.startsWith(arguments[0])) ?? ''`,
      name,
    );
  const select = (name: string) =>
    driver.executeScript(`[...document.querySelectorAll('.product-item')].find((e) => e.innerText.startsWith(arguments[0])).click()`, name);
  const actionButton = (label: string) => driver.findElement(By.xpath(`//div[@class="action-row"]/button[normalize-space()="${label}"]`));

  /** Puts a product back to an older version on disk, as if its update had not happened. */
  function installedAs(bundle: string, version: string) {
    const file = join(vst3(), bundle, 'Contents/Resources/moduleinfo.json');
    const info = JSON.parse(readFileSync(file, 'utf8')) as Record<string, unknown>;
    writeFileSync(file, JSON.stringify({ ...info, Name: bundle.replace('.vst3', ''), Version: version }));
  }
  async function refreshTo(name: string, summary: string) {
    await driver.findElement(By.css('button[title="Refresh library"]')).click();
    await driver.wait(async () => (await rowText(name)).includes(summary), 30000, `${name} never read "${summary}"`);
  }

  beforeAll(async () => {
    const x = await startXvfb();
    xvfb = x.server;
    services = await startDevServices();
    const varnel = services.summary.installers.find((i) => i.productId === 'varnel' && i.version === '1.0.9');
    if (!varnel) throw new Error('the stand-in serves no Varnel 1.0.9');
    prefix = createPrefix([varnel.file]);
    // Quillo at an older version than any the stand-in serves: a copy of Varnel's bundle.
    cpSync(join(vst3(), 'Varnel.vst3'), join(vst3(), 'Quillo.vst3'), { recursive: true });
    installedAs('Quillo.vst3', '1.0.0');
    home = tempDir('hub-home');
    const env = {
      ...process.env,
      ...wineEnv,
      DISPLAY: x.display,
      HOME: home,
      XDG_DATA_HOME: join(home, '.local/share'),
      XDG_CONFIG_HOME: join(home, '.config'),
      WINEPREFIX: prefix,
      HALVANE_HUB_EXTRA_CA_CERTS: services.caFile,
    };
    hub = await startHubSession(env);
    driver = hub.driver;
    await driver.get(pageUrl);
    const account = services.summary.demoAccount;
    await driver.wait(async () => (await driver.findElements(By.css('input[type="password"]'))).length > 0, 30000);
    const email = await driver.findElement(By.css('input[type="email"]'));
    await email.clear();
    await email.sendKeys(account.email);
    const password = await driver.findElement(By.css('input[type="password"]'));
    await password.clear();
    await password.sendKeys(account.password);
    await driver.findElement(By.xpath('//button[.//span[text()="Sign In With Password"]]')).click();
    await waitForText('.service-pill', 'Connected', 30000);
  }, 300_000);

  afterAll(async () => {
    await hub?.quit();
    if (prefix) stopWine(prefix);
    await services?.stop();
    await xvfb?.stop();
  });

  // Two installers run one after the other in the prefix: its own limit lies beyond its wait, so
  // a slow run fails on the wait that names what the page showed.
  it('"Update all" installs both outdated products in order and the library then shows both up to date', { timeout: 240_000 }, async () => {
    const updateAll = By.xpath('//button[normalize-space()="Update all (2)"]');
    await driver.wait(async () => (await driver.findElements(updateAll)).length === 1, 30000, 'no "Update all (2)"');
    await services.admin('DELETE', '/requests');
    await driver.findElement(updateAll).click();
    const cancelQueue = By.xpath('//div[@class="update-all-row"]/button[normalize-space()="Cancel"]');
    await driver.wait(async () => (await driver.findElements(cancelQueue)).length === 1, 30000, 'no "Cancel" while the queue runs');
    await waitForText('.status-line', 'Updated 2 of 2 products', 180000);
    const gets = (await requests()).filter((r) => r.method === 'GET' && r.path.endsWith('_setup.exe')).map((r) => r.path);
    expect(gets).toEqual(['/signed/varnel/Varnel_v1.0.13_setup.exe', '/signed/quillo/Quillo_v1.0.1_setup.exe']);
    await waitForWine(prefix);
    expect([bundleVersion(prefix, 'Varnel.vst3'), bundleVersion(prefix, 'Quillo.vst3')]).toEqual(['1.0.13', '1.0.1']);
    expect(await rowText('Varnel')).toContain('Installed 1.0.13');
    expect(await rowText('Quillo')).toContain('Installed 1.0.1');
    expect(await driver.findElements(By.css('.update-all-button'))).toHaveLength(0);
  });

  it('shows a bar whose value only grows on a slowed download', async () => {
    installedAs('Varnel.vst3', '1.0.9');
    await refreshTo('Varnel', '1.0.9');
    await select('Varnel');
    await services.admin('POST', '/download-fault', { file: 'Varnel_v1.0.13_setup.exe', fault: 'slow', bytesPerSecond: 20000 });
    await actionButton('Update').click();
    const seen: number[] = [];
    await driver.wait(
      async () => {
        const value = await driver.executeScript<string | null>(
          'return document.querySelector(\'[role="progressbar"]\')?.getAttribute("aria-valuenow") ?? null',
        );
        if (value !== null && Number(value) !== seen.at(-1)) {
          seen.push(Number(value));
          if (seen.length === 3) await hub.windows?.relay.screenshot('download');
        }
        return (await textOf('.status-line')).includes('Installer launched');
      },
      60000,
      'the install never ended',
    );
    await services.admin('DELETE', '/download-faults');
    expect(seen.length).toBeGreaterThanOrEqual(3);
    expect(seen).toEqual([...seen].sort((a, b) => a - b));
    // On Windows each channel's messages were posted in their own order, the end last, none lost.
    if (hub.windows) {
      const channels = new Map<number, number[]>();
      for (const line of hub.windows.hub.lines()) {
        const json = line.json as { kind?: string; channel?: number; index?: number } | undefined;
        if (line.call !== 'PostWebMessageAsJson' || json?.kind !== 'channel') continue;
        channels.set(json.channel!, [...(channels.get(json.channel!) ?? []), json.index!]);
      }
      expect(Math.max(...[...channels.values()].map((indexes) => indexes.length))).toBeGreaterThanOrEqual(4);
      for (const indexes of channels.values()) expect(indexes).toEqual(indexes.map((_, i) => i));
    }
    await waitForWine(prefix);
  });

  it('cancels a download: nothing is written and no request follows', async () => {
    installedAs('Quillo.vst3', '1.0.0');
    await refreshTo('Quillo', '1.0.0');
    await select('Quillo');
    await services.admin('DELETE', '/requests');
    await services.admin('POST', '/download-fault', { file: 'Quillo_v1.0.1_setup.exe', fault: 'slow', bytesPerSecond: 5000 });
    const before = existsSync(join(hubDownloads(), 'Quillo_v1.0.1_setup.exe')) ? readFileSync(join(hubDownloads(), 'Quillo_v1.0.1_setup.exe')) : null;
    await actionButton('Update').click();
    await driver.wait(
      async () =>
        Number(await driver.executeScript('return document.querySelector(\'[role="progressbar"]\')?.getAttribute("aria-valuenow") ?? 0')) > 0,
      30000,
      'the bar never moved',
    );
    await actionButton('Cancel download').click();
    await waitForText('.status-line', 'Download cancelled', 5000);
    await driver.wait(async () => (await actionButton('Update').isEnabled()) && (await fileGets('Quillo_v1.0.1_setup.exe')).length === 1, 10000);
    // A refresh as a marker: whatever the cancelled install would still send came before it.
    await services.admin('DELETE', '/download-faults');
    await driver.findElement(By.css('button[title="Refresh library"]')).click();
    await driver.wait(async () => (await requests()).some((r) => r.path === '/releases/manifest'), 30000);
    expect(await fileGets('Quillo_v1.0.1_setup.exe')).toHaveLength(1);
    expect((await requests()).filter((r) => r.path === '/downloads/start')).toHaveLength(1);
    const after = existsSync(join(hubDownloads(), 'Quillo_v1.0.1_setup.exe')) ? readFileSync(join(hubDownloads(), 'Quillo_v1.0.1_setup.exe')) : null;
    expect(after).toEqual(before);
    expect(await driver.findElements(By.css('.detail-grid .inline-failure'))).toHaveLength(0);
  });

  it('takes every byte of a 256 MiB download with its bar only growing, then refuses it by its checksum', { timeout: 240_000 }, async () => {
    installedAs('Quillo.vst3', '1.0.0');
    await refreshTo('Quillo', '1.0.0');
    await select('Quillo');
    const saved = join(hubDownloads(), 'Quillo_v1.0.1_setup.exe');
    const before = existsSync(saved) ? readFileSync(saved) : null;
    // The real installer followed by 256 MiB of zeros: all of it arrives before the digest says no.
    await services.admin('POST', '/download-fault', { file: 'Quillo_v1.0.1_setup.exe', fault: 'pad', extraBytes: 256 << 20, count: 1 });
    // Every value the bar takes, however briefly.
    await driver.executeScript(`
      window.__progress = [];
      new MutationObserver(() => {
        const value = document.querySelector('[role="progressbar"]')?.getAttribute('aria-valuenow');
        if (value != null && window.__progress.at(-1) !== Number(value)) window.__progress.push(Number(value));
      }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['aria-valuenow'] });`);
    const linesBefore = hub.windows?.hub.lines().length ?? 0;
    await actionButton('Update').click();
    await waitForText('.detail-grid', 'Checksum verification failed', 200_000);
    const seen = await driver.executeScript<number[]>('return window.__progress');
    // The meter reports by time, and loopback is fast: a few steps, in order, to the end.
    expect(seen.length).toBeGreaterThanOrEqual(3);
    expect(seen).toEqual([...seen].sort((a, b) => a - b));
    console.log(`figure: 256 MiB padded download, ${seen.length} bar values: ${seen.join(' ')}`);
    expect(Math.max(...seen)).toBeGreaterThanOrEqual(90);
    expect(existsSync(saved) ? readFileSync(saved) : null).toEqual(before);
    // On Windows the channel's every message was posted in order, none lost, under that load.
    if (hub.windows) {
      const channels = new Map<number, number[]>();
      for (const line of hub.windows.hub.lines().slice(linesBefore)) {
        const json = line.json as { kind?: string; channel?: number; index?: number } | undefined;
        if (line.call !== 'PostWebMessageAsJson' || json?.kind !== 'channel') continue;
        channels.set(json.channel!, [...(channels.get(json.channel!) ?? []), json.index!]);
      }
      expect(Math.max(...[...channels.values()].map((indexes) => indexes.length))).toBeGreaterThanOrEqual(3);
      for (const indexes of channels.values()) expect(indexes).toEqual(indexes.map((_, i) => i));
    }
  });

  it('completes a download whose connection dropped twice, and runs the installer', async () => {
    installedAs('Varnel.vst3', '1.0.9');
    await refreshTo('Varnel', '1.0.9');
    await select('Varnel');
    await services.admin('DELETE', '/requests');
    await services.admin('POST', '/download-fault', { file: 'Varnel_v1.0.13_setup.exe', fault: 'drop', afterBytes: 30000, count: 2 });
    await actionButton('Update').click();
    await waitForText('.status-line', 'Installer launched. Hub will refresh when you return.', 60000);
    const gets = await fileGets('Varnel_v1.0.13_setup.exe');
    expect(gets.map((r) => r.status)).toEqual([200, 206, 206]);
    await waitForInstalled(prefix, { 'Varnel.vst3': '1.0.13' });
  });
});
