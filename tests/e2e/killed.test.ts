// The Hub killed outright (SIGKILL: no clean-up of its own runs) in the middle of a library
// refresh and of a download: the next start lands on the library still signed in, nothing
// partial is left in Downloads, and the next install works.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { By, type WebDriver, type WebElement } from 'selenium-webdriver';
import { devservicesBuilt, startDevServices, type DevServices } from './support/devservices';
import { hubEngine, pageUrl, startHubSession, type HubSession } from './support/hub-session';
import { hubProcesses, startXvfb, tempDir, waitFor, type Started } from './support/processes';
import { createPrefix, stopWine, waitForInstalled, wineAvailable, wineEnv } from './support/wine';

const ready = devservicesBuilt() && wineAvailable();

/** Every file under a folder, as paths relative to it. */
function filesUnder(root: string): string[] {
  if (!existsSync(root)) return [];
  return readdirSync(root, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile())
    .map((entry) => join(entry.parentPath ?? entry.path, entry.name).slice(root.length + 1));
}

describe.skipIf(!ready)('a Hub killed in the middle', () => {
  let xvfb: Started;
  let services: DevServices;
  let prefix: string;
  let home: string;
  let env: NodeJS.ProcessEnv;
  let hub: HubSession | undefined;
  const downloads = () => join(home, 'Downloads');

  const textOf = (driver: WebDriver, element: WebElement) => driver.executeScript<string>('return arguments[0].innerText', element);
  const waitForText = async (driver: WebDriver, css: string, expected: string, timeout = 30000) => {
    let last = '';
    await driver
      .wait(async () => {
        const found = await driver.findElements(By.css(css));
        last = found[0] ? await textOf(driver, found[0]).catch(() => '') : '';
        return last.includes(expected);
      }, timeout)
      .catch(async () => {
        const page = await driver.executeScript<string>('return document.body.innerText + " HTML: " + document.body.innerHTML.slice(0, 3000)').catch((e) => String(e));
        throw new Error(`"${css}" never showed "${expected}"; last seen: "${last}"; the page reads: ${page}`);
      });
  };
  const productItem = async (driver: WebDriver, name: string) => {
    for (const item of await driver.findElements(By.css('.product-item'))) {
      if ((await textOf(driver, item)).startsWith(name)) return item;
    }
    throw new Error(`no product ${name} in the list`);
  };
  const requests = async () => ((await services.admin('GET', '/requests')) as { requests: Array<{ method: string; path: string }> }).requests;

  async function openHub(): Promise<WebDriver> {
    hub = await startHubSession(env);
    await hub.driver.get(pageUrl);
    return hub.driver;
  }

  async function expectLibrarySignedIn(driver: WebDriver) {
    await waitForText(driver, '.service-pill', 'Connected');
    await waitForText(driver, '.product-list', 'Brevik');
  }

  /** SIGKILL for the Hub itself; then its driver goes, as it would after a crash. */
  async function killHub() {
    if (hub?.windows) {
      await hub.windows.kill();
      hub = undefined;
      return;
    }
    const [pid] = hubProcesses(home);
    if (pid === undefined) throw new Error('no Hub process to kill');
    process.kill(pid, 'SIGKILL');
    await waitFor('the killed Hub gone', () => !existsSync(`/proc/${pid}/cmdline`) || hubProcesses(home).length === 0 || undefined);
    await hub?.webdriver.stop();
    hub = undefined;
  }

  beforeAll(async () => {
    const x = await startXvfb();
    xvfb = x.server;
    services = await startDevServices();
    const old = services.summary.installers.find((i) => i.productId === 'varnel' && i.version === '1.0.9');
    if (!old) throw new Error('the stand-in serves no Varnel 1.0.9');
    prefix = createPrefix([old.file]);
    home = tempDir('hub-home');
    env = {
      ...process.env,
      ...wineEnv,
      DISPLAY: x.display,
      HOME: home,
      XDG_DATA_HOME: join(home, '.local/share'),
      XDG_CONFIG_HOME: join(home, '.config'),
      WINEPREFIX: prefix,
      HALVANE_HUB_EXTRA_CA_CERTS: services.caFile,
    };

    const driver = await openHub();
    const { email, password } = services.summary.demoAccount;
    await (await driver.findElement(By.css('input[type="email"]'))).sendKeys(email);
    await (await driver.findElement(By.css('input[type="password"]'))).sendKeys(password);
    await driver.findElement(By.xpath('//button[.//span[text()="Sign In With Password"]]')).click();
    await expectLibrarySignedIn(driver);
    // The web engine writes local storage to disk a moment after the page does: the kills
    // below come after the sign-in is on disk, as they would for a user signed in earlier.
    // (Windows: the browser is not killed with its host; it closes and writes its storage.)
    const profile = join(home, '.local/share');
    if (hubEngine !== 'windows') {
      await waitFor('the sign-in on disk', () =>
        // Values are stored as UTF-16.
        filesUnder(profile).some((file) => file.includes('localstorage') && readFileSync(join(profile, file)).includes(Buffer.from(email, 'utf16le'))) ||
        undefined,
      );
    }
  }, 300_000);

  afterAll(async () => {
    await services?.admin('DELETE', '/holds').catch(() => undefined);
    await hub?.quit();
    if (prefix) stopWine(prefix);
    await services?.stop();
    await xvfb?.stop();
  });

  it('during a library refresh: the next start lands on the library, still signed in', async () => {
    let driver = hub!.driver;
    // The owned-products call waits at the stand-in until released: the refresh is in flight.
    await services.admin('POST', '/hold', { path: '/me/products' });
    await driver.findElement(By.css('button[title="Refresh library"]')).click();
    await waitFor('the refresh held at the service', async () => ((await services.admin('GET', '/holds')) as { waiting: number }).waiting > 0 || undefined);
    await killHub();
    await services.admin('DELETE', '/holds');

    driver = await openHub();
    await expectLibrarySignedIn(driver);
    expect(await driver.findElements(By.css('input[type="email"]'))).toHaveLength(0);
  });

  it('during a download: nothing partial in Downloads, and the next install works', async () => {
    let driver = hub!.driver;
    const installer = 'Varnel_v1.0.13_setup.exe';
    // Half the installer, then nothing: the download is still running when the Hub dies.
    await services.admin('POST', '/download-fault', { file: installer, fault: 'stall', stallSeconds: 120 });
    await services.admin('DELETE', '/requests');
    await (await productItem(driver, 'Varnel')).click();
    await driver.findElement(By.xpath('//div[@class="action-row"]/button[normalize-space()="Update"]')).click();
    await waitFor('the installer requested', async () => (await requests()).some((r) => r.method === 'GET' && r.path.endsWith(`/${installer}`)) || undefined);
    await killHub();
    await services.admin('DELETE', '/download-faults');

    expect(filesUnder(downloads())).toEqual([]);

    driver = await openHub();
    await expectLibrarySignedIn(driver);
    await (await productItem(driver, 'Varnel')).click();
    await driver.findElement(By.xpath('//div[@class="action-row"]/button[normalize-space()="Update"]')).click();
    await waitForText(driver, '.status-line', 'Installer launched. Hub will refresh when you return.', 60000);
    expect(filesUnder(downloads())).toEqual([join('Halvane', 'Hub', installer)]);
    await waitForInstalled(prefix, { 'Varnel.vst3': '1.0.13' });
  });
});
