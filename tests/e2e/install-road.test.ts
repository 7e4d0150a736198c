// The road of one install in the Hub's real window, against the stand-in services, with real
// installers run by Wine: sign-in through the browser, the library, an update, failures,
// a restart that keeps the session, and the support log.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { existsSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { By, until, type WebDriver, type WebElement } from 'selenium-webdriver';
import { devservicesBuilt, startDevServices, type DevServices } from './support/devservices';
import { checkEntries } from './support/hub-profile';
import { pageUrl, startHubSession, type HubSession } from './support/hub-session';
import { repoRoot, startXvfb, tempDir, waitFor, type Started } from './support/processes';
import { bundleVersion, createPrefix, stopWine, waitForWine, wineAvailable, waitForInstalled, wineEnv } from './support/wine';

const ready = devservicesBuilt() && wineAvailable();

describe.skipIf(!ready)('the road of one install', () => {
  let xvfb: Started;
  let services: DevServices;
  let prefix: string;
  let home: string;
  let hub: HubSession | undefined;
  let env: NodeJS.ProcessEnv;
  const downloads = () => join(home, 'Downloads');
  const hubDownloads = () => join(downloads(), 'Halvane', 'Hub');

  // innerText, not WebDriver's visible-text heuristic, which reads the glass sidebar as hidden.
  const textOf = (driver: WebDriver, element: WebElement) => driver.executeScript<string>('return arguments[0].innerText', element);
  const text = async (driver: WebDriver, css: string) => textOf(driver, await driver.findElement(By.css(css)));
  const waitForText = async (driver: WebDriver, css: string, expected: string | RegExp, timeout = 30000) => {
    let last = '';
    try {
      await driver.wait(async () => {
        last = await text(driver, css).catch(() => '');
        return typeof expected === 'string' ? last.includes(expected) : expected.test(last);
      }, timeout);
    } catch {
      const page = await text(driver, 'body').catch(() => '');
      const shot = await driver.takeScreenshot().catch(() => '');
      if (shot) writeFileSync(join(repoRoot, 'build', `e2e-failure-${Date.now()}.png`), shot, 'base64');
      throw new Error(`"${css}" never showed ${String(expected)}; last seen: "${last}"; the page reads: ${page}`);
    }
  };
  const productItem = async (driver: WebDriver, name: string) => {
    for (const item of await driver.findElements(By.css('.product-item'))) {
      if ((await textOf(driver, item)).startsWith(name)) return item;
    }
    throw new Error(`no product ${name} in the list`);
  };
  const requests = async () =>
    ((await services.admin('GET', '/requests')) as { requests: Array<{ method: string; path: string; authorization: boolean }> }).requests;

  async function openHub(): Promise<WebDriver> {
    hub = await startHubSession(env);
    await hub.driver.get(pageUrl);
    return hub.driver;
  }
  async function closeHub(): Promise<void> {
    await hub?.quit();
    hub = undefined;
  }

  beforeAll(async () => {
    const x = await startXvfb();
    xvfb = x.server;
    services = await startDevServices();
    const seed = ['varnel:1.0.9', 'brevik:1.0.0'].map((want) => {
      const [id, version] = want.split(':');
      const installer = services.summary.installers.find((i) => i.productId === id && i.version === version);
      if (!installer) throw new Error(`the stand-in serves no installer for ${want}`);
      return installer.file;
    });
    prefix = createPrefix(seed);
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
  }, 300_000);

  afterAll(async () => {
    await closeHub();
    if (prefix) stopWine(prefix);
    await services?.stop();
    await xvfb?.stop();
  });

  it('starts on the sign-in screen and asks for an e-mail', async () => {
    const driver = await openHub();
    await waitForText(driver, '.hub-version', 'Hub v0.1.9');
    await (await driver.findElement(By.css('input[type="email"]'))).clear();
    // This configuration shows the password fallback, whose button takes Enter; the browser
    // sign-in is the first button.
    await driver.findElement(By.xpath('//button[.//span[text()="Sign In With Browser"]]')).click();
    await waitForText(driver, '.auth-panel', 'Email is required');
  });

  it('signs in through the browser and shows the owned products', async () => {
    const driver = hub!.driver;
    const email = await driver.findElement(By.css('input[type="email"]'));
    await email.sendKeys(services.summary.demoAccount.email);
    await driver.findElement(By.xpath('//button[.//span[text()="Sign In With Browser"]]')).click();
    const approval = await waitFor('the approval address in the browser', () => hub!.opened().at(-1));
    expect(approval?.startsWith(`${services.httpsUrl}/auth/approve`)).toBe(true);
    await services.admin('POST', '/signin/decide', { decision: 'approve' });

    await waitForText(driver, '.service-pill', 'Connected', 30000);
    expect(await text(driver, '.platform-pill')).toBe('Windows');
    await waitForText(driver, '.product-list', 'Brevik');
    const names = await Promise.all((await driver.findElements(By.css('.product-item'))).map((i) => textOf(driver, i)));
    expect(names.map((n) => n.split('\n')[0])).toEqual(['Varnel', 'Quillo', 'Brevik']);
    // The session record is written once the keyring holds the token, which may come after the list.
    const stored = await waitFor('the stored session', async () => {
      const all = await driver.executeScript<string>('return JSON.stringify(localStorage)');
      return all.includes(services.summary.demoAccount.email) ? all : undefined;
    });
    expect(stored).not.toContain('accessToken');
    await hub!.windows?.relay.screenshot('library');
  });

  it('updates Varnel: one download address, the verified installer saved, Wine runs it, the library follows', async () => {
    const driver = hub!.driver;
    await services.admin('DELETE', '/requests');
    await (await productItem(driver, 'Varnel')).click();
    expect(await textOf(driver, await productItem(driver, 'Varnel'))).toMatch(/1\.0\.9/);
    const started = Date.now();
    await driver.findElement(By.xpath('//div[@class="action-row"]/button[normalize-space()="Update"]')).click();
    await waitForText(driver, '.status-line', 'Installer launched. Hub will refresh when you return.', 60000);
    console.log(`figure: click to "Installer launched" took ${Date.now() - started} ms`);

    const starts = (await requests()).filter((r) => r.method === 'POST' && r.path === '/downloads/start');
    expect(starts).toHaveLength(1);
    expect(starts[0]?.authorization).toBe(true);
    expect(existsSync(join(hubDownloads(), 'Varnel_v1.0.13_setup.exe'))).toBe(true);

    await waitForInstalled(prefix, { 'Varnel.vst3': '1.0.13' });
    await driver.wait(async () => (await textOf(driver, await productItem(driver, 'Varnel'))).includes('Installed 1.0.13'), 30000);
    // Windows starts it elevated, through the shell.
    const elevated = hub!.windows?.hub.lines().filter((line) => line.call === 'ShellExecuteW' && line.verb === 'runas');
    if (elevated) expect(elevated.map((line) => String(line.file).split('\\').pop())).toEqual(['Varnel_v1.0.13_setup.exe']);
  });

  it('refuses a corrupted installer before anything touches the disk', async () => {
    const driver = hub!.driver;
    await services.admin('POST', '/download-fault', { file: 'Quillo_v1.0.1_setup.exe', fault: 'corrupt' });
    await (await productItem(driver, 'Quillo')).click();
    await driver.findElement(By.xpath('//div[@class="action-row"]/button[normalize-space()="Install"]')).click();
    await waitForText(driver, '.detail-grid', 'Checksum verification failed', 60000);
    expect(existsSync(join(hubDownloads(), 'Quillo_v1.0.1_setup.exe'))).toBe(false);
    expect(bundleVersion(prefix, 'Quillo.vst3')).toBeUndefined();
    await services.admin('DELETE', '/download-faults');
  });

  it('blocks an unsigned remote manifest until it is signed again', async () => {
    const driver = hub!.driver;
    await services.admin('POST', '/manifest', { signature: 'none' });
    await driver.findElement(By.css('button[title="Refresh library"]')).click();
    await waitForText(driver, '.content-alert', 'Release manifest blocked');
    await services.admin('POST', '/reset');
    await driver.findElement(By.css('button[title="Refresh library"]')).click();
    // The alert goes as the refresh begins; its end rewrites the status line, so it must have
    // come before the next case reads that line.
    await driver.wait(
      async () =>
        (await driver.findElements(By.css('.content-alert'))).length === 0 &&
        !/Refreshing library|Release manifest blocked/.test(await text(driver, '.status-line').catch(() => 'Refreshing library')),
      30000,
      'the refresh with the manifest signed again never ended',
    );
  });

  it('saves the support log into Downloads without the token', async () => {
    const driver = hub!.driver;
    // A script's click: WebDriver's own waits for the navigation that the page's download link
    // starts, which becomes a download and never loads.
    await driver.executeScript('arguments[0].click()', await driver.findElement(By.css('button[title="Export support log"]')));
    const file = await waitFor('the support log file', () =>
      existsSync(downloads()) ? readdirSync(downloads()).find((f) => /^halvane-support-.*\.json$/.test(f)) : undefined,
    );
    await waitForText(driver, '.status-line', 'Support log exported');
    const log = JSON.parse(readFileSync(join(downloads(), file), 'utf8')) as Record<string, unknown>;
    expect(JSON.stringify(log)).toContain('varnel');
    expect(JSON.stringify(log)).not.toMatch(/accessToken|Bearer/);
  });

  it('keeps the session across a restart, and forgets it after sign-out', async () => {
    await closeHub();
    let driver = await openHub();
    await waitForText(driver, '.service-pill', 'Connected', 30000);
    await driver.findElement(By.css('button[title="Sign out"]')).click();
    await driver.wait(until.elementLocated(By.css('input[type="email"]')), 10000);
    await closeHub();
    driver = await openHub();
    await driver.wait(until.elementLocated(By.css('input[type="email"]')), 10000);
  });

  async function signInWithPassword(driver: WebDriver, email: string, password: string) {
    const emailField = await driver.findElement(By.css('input[type="email"]'));
    await emailField.clear();
    await emailField.sendKeys(email);
    const passwordField = await driver.findElement(By.css('input[type="password"]'));
    await passwordField.clear();
    await passwordField.sendKeys(password);
    await driver.findElement(By.xpath('//button[.//span[text()="Sign In With Password"]]')).click();
    // The pill may still say "Connected" from the account before: the library of this one has
    // loaded once the form is gone, its products are listed and no refresh runs.
    await driver.wait(
      async () =>
        (await driver.findElements(By.css('input[type="password"]'))).length === 0 &&
        (await driver.findElements(By.css('.product-item'))).length > 0 &&
        !(await driver.executeScript<string>('return document.querySelector(".status-line")?.innerText ?? ""')).includes('Refreshing library'),
      30000,
      `the library of ${email} never loaded`,
    );
    await waitForText(driver, '.service-pill', 'Connected', 30000);
  }

  it('says "Session expired" once the token runs out', async () => {
    const driver = hub!.driver;
    await signInWithPassword(driver, 'expiring@halvane.test', 'halvane-expiring');
    await services.admin('POST', '/accounts/expire-sessions', { email: 'expiring@halvane.test' });
    await driver.findElement(By.css('button[title="Refresh library"]')).click();
    await waitForText(driver, '.content-alert', 'Session expired', 30000);
    await driver.findElement(By.css('button[title="Sign out"]')).click();
    await driver.wait(until.elementLocated(By.css('input[type="email"]')), 10000);
  });

  it('says "Download limit reached" and keeps the install button enabled', async () => {
    const driver = hub!.driver;
    await signInWithPassword(driver, 'limited@halvane.test', 'halvane-limited');
    await (await productItem(driver, 'Quillo')).click();
    const action = By.xpath('//div[@class="action-row"]/button[1]');
    const starts = async () => (await requests()).filter((r) => r.method === 'POST' && r.path === '/downloads/start').length;
    const before = await starts();
    for (let attempt = 1; attempt <= 3; attempt++) {
      await driver.wait(async () => (await driver.findElement(action)).isEnabled(), 60000);
      await driver.findElement(action).click();
      await driver.wait(async () => (await starts()) === before + attempt, 30000);
    }
    await waitForText(driver, '.detail-grid', 'Download limit reached', 60000);
    expect(await driver.findElement(action).isEnabled()).toBe(true);
    await waitForWine(prefix);
    await driver.findElement(By.css('button[title="Sign out"]')).click();
    await driver.wait(until.elementLocated(By.css('input[type="email"]')), 10000);
  });

  it('says "Library unavailable" when the account service is gone', async () => {
    const driver = hub!.driver;
    // The password fallback this configuration shows; then the service goes away.
    await signInWithPassword(driver, services.summary.demoAccount.email, services.summary.demoAccount.password);
    await services.stop();
    await driver.findElement(By.css('button[title="Refresh library"]')).click();
    await waitForText(driver, '.content-alert', 'Library unavailable', 30000);
    await waitForText(driver, '.content-alert', 'The account service could not be reached. Check that this computer is online, then try again.');

    // The check walks the account service, the host of this session's earlier download and the
    // update endpoint, all gone with the stand-in.
    await driver.findElement(By.xpath('//button[.//span[text()="Check connection"]]')).click();
    await waitForText(driver, '.connection-check', 'Copy details', 30000);
    const entries = await checkEntries(driver);
    const refused = ['passed Proxy', 'passed Name lookup', 'failed Connection'];
    expect(entries.map((entry) => [entry.party, entry.steps])).toEqual([
      ['Account service', refused],
      ['Download host', refused],
      ['Hub updates', refused],
    ]);
    for (const entry of entries) expect(entry.advice).toMatch(/refused the connection/);
  });
});
