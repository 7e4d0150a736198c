// The plug-in bridge to the DAW in the Linux Hub's real window, with the stand-in yabridgectl on
// its PATH: an install into a prefix chosen in the window asks to add the plug-in folder, adds
// it and syncs; a sync that fails shows the tool's own line. Linux only: the Windows Hub has
// no bridge.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { copyFileSync, existsSync, readFileSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { By, type WebDriver } from 'selenium-webdriver';
import { devservicesBuilt, startDevServices, type DevServices } from './support/devservices';
import { hubProfile, pageText, signInWithPassword, waitForText } from './support/hub-profile';
import { hubEngine, pageUrl, startHubSession, type HubSession } from './support/hub-session';
import { repoRoot, startXvfb, tempDir, type Started } from './support/processes';
import { bundleVersion, createPrefix, wineAvailable } from './support/wine';

const ready = devservicesBuilt() && wineAvailable() && hubEngine === 'webkitgtk';
const SYNC_ERROR =
  "Error: Failure while searching for plugins: Could not find 'winedump'. In some distributions this is part of a seperate Wine tools package.";

/** A stand-in of its own: its folder holds its state and the calls it was given. */
function standIn(folders: string[] = []): { bin: string; calls: () => string[] } {
  const bin = tempDir('yabridge-bin');
  copyFileSync(join(repoRoot, 'host/tests/fixtures/yabridgectl'), join(bin, 'yabridgectl'));
  if (folders.length > 0) writeFileSync(join(bin, 'folders'), folders.map((folder) => `${folder}\n`).join(''));
  const calls = () => (existsSync(join(bin, 'calls')) ? readFileSync(join(bin, 'calls'), 'utf8').split('\n').filter(Boolean) : []);
  return { bin, calls };
}

describe.skipIf(!ready)('the plug-in bridge to the DAW', () => {
  let xvfb: Started;
  let display: string;
  let services: DevServices;
  let prefix: string;
  let vst3: string;
  let hub: HubSession | undefined;

  const installButton = (driver: WebDriver) => driver.findElement(By.css('.action-row .primary-button'));

  beforeAll(async () => {
    const x = await startXvfb();
    xvfb = x.server;
    display = x.display;
    services = await startDevServices();
    prefix = realpathSync(createPrefix());
    vst3 = join(prefix, 'drive_c/Program Files/Common Files/VST3');
  }, 300_000);

  afterEach(async () => {
    await hub?.quit();
    hub = undefined;
  });

  afterAll(async () => {
    await services?.stop();
    await xvfb?.stop();
  });

  it('asks to add the folder of a product installed into the chosen prefix, adds it and syncs', async () => {
    const tool = standIn();
    const other = join(tempDir('wine-other'), 'prefix');
    const profile = hubProfile({
      display,
      prefix: other,
      services,
      extra: { PATH: `${tool.bin}:${process.env.PATH ?? ''}`, HALVANE_HUB_TEST_CHOOSE_FOLDER: prefix },
    });
    hub = await startHubSession(profile.env);
    const driver = hub.driver;
    await driver.get(pageUrl);
    await signInWithPassword(driver, services.summary.demoAccount, 'Varnel');
    await waitForText(driver, '.bridge-setting', 'Asks before adding a plug-in folder to yabridge.');
    await driver.findElement(By.css('.wine-prefix-choose')).click();
    await waitForText(driver, '.wine-prefix-source', 'Chosen');

    await installButton(driver).click();
    await waitForText(driver, '.bridge-question', 'Add C:\\Program Files\\Common Files\\VST3 to yabridge, so that your DAW finds Varnel?', 180_000);
    expect(bundleVersion(prefix, 'Varnel.vst3')).toMatch(/^\d+\.\d+\.\d+$/);
    expect(tool.calls().filter((call) => call.startsWith('add') || call === 'sync')).toEqual([]);
    await driver.findElement(By.css('.bridge-add')).click();
    await waitForText(driver, '.status-line', 'Varnel is ready in your DAW');
    expect(tool.calls().filter((call) => call.startsWith('add') || call === 'sync')).toEqual([`add\t${vst3}`, 'sync']);
    await waitForText(driver, '.bridge-state-text', 'Synced');
    await waitForText(driver, '.bridge-setting', 'Adds the folders of new plug-ins to yabridge.');

    const folder = process.env.HUB_SCREENSHOTS;
    if (folder) writeFileSync(join(folder, 'bridge-state.png'), await driver.takeScreenshot(), 'base64');

    // "Use default" goes back to WINEPREFIX.
    await driver.findElement(By.css('.wine-prefix-default')).click();
    await waitForText(driver, '.wine-prefix-source', 'WINEPREFIX');
    expect(await pageText(driver, '.wine-prefix-path')).toBe(other);
    expect(existsSync(join(profile.home, '.config/halvane-hub/wine-prefix.json'))).toBe(false);
  }, 600_000);

  it('shows the tool’s own line when the sync fails, without asking for a folder already bridged', async () => {
    const tool = standIn([vst3]);
    const profile = hubProfile({
      display,
      prefix,
      services,
      extra: { PATH: `${tool.bin}:${process.env.PATH ?? ''}`, YABRIDGECTL_STANDIN_SYNC_FAILS: '1' },
    });
    hub = await startHubSession(profile.env);
    const driver = hub.driver;
    await driver.get(pageUrl);
    await signInWithPassword(driver, services.summary.demoAccount, 'Varnel');
    await waitForText(driver, '.bridge-setting', 'DAW bridge');
    await installButton(driver).click();
    await waitForText(driver, '.status-line', SYNC_ERROR, 180_000);
    expect(await driver.findElements(By.css('.bridge-question'))).toHaveLength(0);
    expect(tool.calls().filter((call) => call.startsWith('add') || call === 'sync')).toEqual(['sync']);
    await waitForText(driver, '.bridge-state-text', 'Not yet synced');
  }, 600_000);
});
