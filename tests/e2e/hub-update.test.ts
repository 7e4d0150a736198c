// The Hub's own update in the real window: the stand-in endpoint offers 0.2.0, the button
// installs it, the host starts the MSI through Wine and the Hub ends with status 0; a bad
// signature ends in "Hub update install failed" with nothing started.
import { afterEach, beforeAll, afterAll, describe, expect, it } from 'vitest';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { By } from 'selenium-webdriver';
import { devservicesBuilt, startDevServices, type DevServices } from './support/devservices';
import { hubEngine, pageUrl, startHubSession, type HubSession } from './support/hub-session';
import { hubBinary, startXvfb, tempDir, waitFor, type Started } from './support/processes';
import { createPrefix, stopWine, wineEnv } from './support/wine';

describe.skipIf(!devservicesBuilt())('Hub update', () => {
  let xvfb: Started;
  let display: string;
  let services: DevServices;
  let hub: HubSession | undefined;
  let prefix: string | undefined;

  beforeAll(async () => {
    const x = await startXvfb();
    xvfb = x.server;
    display = x.display;
    services = await startDevServices();
    if (hubEngine === 'windows') prefix = createPrefix();
  }, 300_000);

  afterEach(async () => {
    await hub?.quit().catch(() => undefined);
    hub = undefined;
  });

  afterAll(async () => {
    if (prefix) stopWine(prefix);
    await services?.stop();
    await xvfb?.stop();
  });

  // The Hub runs under a wrapper that records its exit status, with a recording Wine first
  // on PATH: the test sees exactly what would have been started.
  // Without Wine the Hub's PATH holds nothing at all: no installer can be started.
  async function openSignedIn({ wine = true } = {}) {
    const dir = tempDir('hub-update');
    const files = { wine: join(dir, 'wine-args.txt'), status: join(dir, 'exit-status.txt'), temp: join(dir, 'tmp') };
    mkdirSync(files.temp);
    if (wine) writeFileSync(join(dir, 'wine'), `#!/bin/sh\nfor a in "$@"; do printf '%s\\n' "$a"; done > '${files.wine}'\n`, { mode: 0o755 });
    const wrapper = join(dir, 'hub-wrapper');
    writeFileSync(wrapper, `#!/bin/sh\n'${hubBinary}' "$@"\necho $? > '${files.status}'\n`, { mode: 0o755 });
    hub =
      hubEngine === 'windows'
        ? // Wine itself, in the prefix: the double records what the Hub starts, and its exit.
          // The local build's endpoint names 127.0.0.1, which Wine's TLS matches to no certificate.
          await startHubSession({
            ...process.env,
            ...wineEnv,
            HOME: dir,
            WINEPREFIX: prefix,
            HALVANE_HUB_EXTRA_CA_CERTS: services.caFile,
            HALVANE_HUB_UPDATE_ENDPOINT: `${services.httpsUrl}/hub/latest.json`,
          })
        : await startHubSession(
            {
              ...process.env,
              PATH: wine ? `${dir}:${process.env.PATH}` : dir,
              DISPLAY: display,
              HOME: dir,
              TMPDIR: files.temp,
              XDG_DATA_HOME: join(dir, 'data'),
              HALVANE_HUB_EXTRA_CA_CERTS: services.caFile,
            },
            [],
            wrapper,
          );
    const driver = hub.driver;
    await driver.get(pageUrl);
    await driver.findElement(By.css('input[type="email"]')).sendKeys(services.summary.demoAccount.email);
    await driver.findElement(By.css('input[type="password"]')).sendKeys(services.summary.demoAccount.password);
    await driver.findElement(By.xpath('//button[.//span[text()="Sign In With Password"]]')).click();
    // Settled: the quiet check has offered 0.2.0 and the sign-in's library refresh has drawn the
    // products, so nothing but the button can write the status line any more.
    await waitFor(
      'the library and the offered update',
      () =>
        driver.executeScript<boolean>(`
          return document.querySelectorAll('.product-item').length > 0
            && document.querySelector('.hub-update-button')?.innerText.includes('Install 0.2.0')
            && document.querySelector('.status-line')?.innerText === 'Hub update 0.2.0 available';`),
      30000,
    );
    // Every text the status line shows, in order, however briefly.
    await driver.executeScript(`
      window.__statusTexts = [];
      const line = document.querySelector('.status-line');
      new MutationObserver(() => window.__statusTexts.push(line.innerText)).observe(line, { childList: true, characterData: true, subtree: true });`);
    return { driver, files };
  }

  it('installs 0.2.0 through its installer and ends the Hub with status 0', async () => {
    await services.admin('POST', '/update', { mode: 'newer', version: '0.2.0' });
    const { driver, files } = await openSignedIn();
    await driver.findElement(By.css('.hub-update-button')).click();
    if (hub!.windows) {
      expect(await hub!.windows.hub.ended).toBe(0);
      // Not installed from the MSI, this Hub takes the setup program, started by Wine's shell.
      const started = hub!.windows.hub.lines().filter((line) => line.call === 'ShellExecuteW' && line.verb === 'open');
      expect(started.map((line) => [line.parameters, /\\Halvane Hub-0\.2\.0-updater-[^\\]+\\Halvane Hub-0\.2\.0-installer\.exe$/.test(String(line.file))])).toEqual([
        ['/P /R /UPDATE /ARGS', true],
      ]);
      await hub!.quit();
      hub = undefined;
      return;
    }
    const status = await waitFor('the Hub to end', () => (existsSync(files.status) ? readFileSync(files.status, 'utf8').trim() : undefined), 120_000);
    expect(status).toBe('0');
    const args = readFileSync(files.wine, 'utf8').trim().split('\n');
    expect(args[0]).toMatch(/msiexec\.exe$/i);
    expect(args.slice(1, 2)).toEqual(['/i']);
    expect(args[2]).toMatch(/Halvane Hub-0\.2\.0-updater-.+-installer\.msi$/);
    expect(args.slice(3)).toEqual(['/passive', '/promptrestart', 'AUTOLAUNCHAPP=True', 'LAUNCHAPPARGS=']);
    // The Hub is gone and its session with it; only the driver is left to stop.
    await hub?.webdriver.stop();
    hub = undefined;
  });

  it('refuses a package with a bad signature and starts nothing', async () => {
    await services.admin('POST', '/update', { mode: 'bad-signature', version: '0.2.0' });
    const { driver, files } = await openSignedIn();
    await driver.findElement(By.css('.hub-update-button')).click();
    await waitFor('the failure', async () => ((await driver.findElement(By.css('.status-line')).getText()) === 'Hub update install failed' ? true : undefined), 120_000);
    const seen = await driver.executeScript<string[]>('return window.__statusTexts');
    expect(seen[0]).toBe('Installing Hub update 0.2.0. The app will restart after installation.');
    expect(seen).toContain('Downloading Hub update 0.2.0');
    const lines = hub!.windows?.hub.lines() ?? [];
    expect(lines.filter((line) => line.call === 'ShellExecuteW' || 'exit' in line)).toEqual([]);
    expect(existsSync(files.wine)).toBe(false);
    expect(existsSync(files.status)).toBe(false);
  });

  // Linux's own: a Hub whose PATH holds no Wine.
  it.skipIf(hubEngine === 'windows')('stays up and says so when the installer cannot be started, leaving no updater folder', async () => {
    await services.admin('POST', '/update', { mode: 'newer', version: '0.2.0' });
    const { driver, files } = await openSignedIn({ wine: false });
    await driver.findElement(By.css('.hub-update-button')).click();
    await waitFor('the failure', async () => ((await driver.findElement(By.css('.status-line')).getText()) === 'Hub update install failed' ? true : undefined), 120_000);
    const seen = await driver.executeScript<string[]>('return window.__statusTexts');
    expect(seen).toContain('Downloading Hub update 0.2.0');
    // Still answering, and nothing of the update is left in its temporary folder.
    expect(await driver.executeScript('return document.querySelector(".hub-update-button").title')).toBe('Retry Hub update check');
    expect(readdirSync(files.temp).filter((name) => name.includes('updater'))).toEqual([]);
    expect(existsSync(files.status)).toBe(false);
  });
});
