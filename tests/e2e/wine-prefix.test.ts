// The Wine prefix in the Linux Hub's real window, against the stand-in services: a prefix
// chosen in the window, made there with wineboot, and installed into; and a Hub without Wine,
// which still lists the account's products and says how to get Wine. Linux only: the Windows
// Hub has no prefix to choose.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { By, type WebDriver } from 'selenium-webdriver';
import { devservicesBuilt, startDevServices, type DevServices } from './support/devservices';
import { hubProfile, pageText, signInWithPassword, waitForText } from './support/hub-profile';
import { pageUrl, startHubSession, type HubSession } from './support/hub-session';
import { startXvfb, tempDir, waitFor, type Started } from './support/processes';
import { bundleVersion, stopWine, wineAvailable } from './support/wine';

const ready = devservicesBuilt() && wineAvailable();

describe.skipIf(!ready)('the Wine prefix', () => {
  let xvfb: Started;
  let display: string;
  let services: DevServices;
  let hub: HubSession | undefined;
  const prefixes: string[] = [];

  const button = (driver: WebDriver, css: string) => driver.findElement(By.css(css));
  const actionButton = (driver: WebDriver, label: string) =>
    driver.findElement(By.xpath(`//div[@class="action-row"]/button[normalize-space()="${label}"]`));

  beforeAll(async () => {
    const x = await startXvfb();
    xvfb = x.server;
    display = x.display;
    services = await startDevServices();
  }, 120_000);

  afterEach(async () => {
    await hub?.quit();
    hub = undefined;
  });

  afterAll(async () => {
    for (const prefix of prefixes) stopWine(prefix);
    await services?.stop();
    await xvfb?.stop();
  });

  it('is chosen in the window, made there, and what is installed goes into it', async () => {
    // WINEPREFIX names another folder, which the chosen one wins over.
    const other = join(tempDir('wine-other'), 'prefix');
    const chosen = join(tempDir('wine-chosen'), 'prefix');
    prefixes.push(other, chosen);
    const profile = hubProfile({ display, prefix: other, services, extra: { HALVANE_HUB_TEST_CHOOSE_FOLDER: chosen } });
    hub = await startHubSession(profile.env);
    const driver = hub.driver;
    await driver.get(pageUrl);
    await signInWithPassword(driver, services.summary.demoAccount, 'Varnel');

    await waitForText(driver, '.wine-prefix-setting', other);
    expect(await pageText(driver, '.wine-prefix-source')).toBe('WINEPREFIX');
    await button(driver, '.wine-prefix-choose').click();
    await waitForText(driver, '.wine-prefix-source', 'Chosen');
    expect(await pageText(driver, '.wine-prefix-path')).toBe(chosen);
    expect(await pageText(driver, '.wine-prefix-state')).toBe('There is no Wine prefix in this folder yet.');
    const setting = JSON.parse(readFileSync(join(profile.home, '.config/halvane-hub/wine-prefix.json'), 'utf8')) as unknown;
    expect(setting).toEqual({ winePrefix: chosen });

    await button(driver, '.wine-prefix-create').click();
    await driver.wait(async () => (await driver.findElements(By.css('.wine-prefix-create, .wine-prefix-progress, .wine-prefix-error'))).length === 0 || (await pageText(driver, '.wine-prefix-error')) !== '', 240_000, 'the prefix was never made');
    expect(await pageText(driver, '.wine-prefix-error')).toBe('');
    expect(existsSync(join(chosen, 'system.reg'))).toBe(true);
    expect(await pageText(driver, '.wine-prefix-state')).toBe('');

    await actionButton(driver, 'Install').click();
    await waitForText(driver, '.status-line', 'Installer launched. Hub will refresh when you return.', 120_000);
    const version = await waitFor('Varnel in the chosen prefix', () => bundleVersion(chosen, 'Varnel.vst3'), 120_000);
    expect(version).toMatch(/^\d+\.\d+\.\d+$/);
    expect(existsSync(other)).toBe(false);
  }, 600_000);

  it('without Wine on its PATH still lists the products and says how to get Wine', async () => {
    const prefix = join(tempDir('wine-none'), 'prefix');
    const profile = hubProfile({ display, prefix, services, extra: { PATH: tempDir('no-wine-bin') } });
    hub = await startHubSession(profile.env);
    const driver = hub.driver;
    await driver.get(pageUrl);
    await signInWithPassword(driver, services.summary.demoAccount, 'Varnel');
    await waitForText(driver, '.wine-prefix-wine', 'Wine is needed to install Windows plug-ins on Linux');
    // Creating a prefix needs Wine too: there is nothing to offer.
    expect(await driver.findElements(By.css('.wine-prefix-create'))).toHaveLength(0);

    await actionButton(driver, 'Install').click();
    await waitForText(driver, '.inline-failure.wine-missing', 'Wine is needed to install Windows plug-ins on Linux. Install');
    expect(await pageText(driver, '.status-line')).toBe('Wine is needed');
    expect(existsSync(profile.downloads)).toBe(false);
  }, 300_000);
});
