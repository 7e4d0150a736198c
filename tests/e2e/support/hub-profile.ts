// What most real-window tests repeat: a Hub profile of its own (home, settings and download
// folders, Wine prefix, the stand-in's certificate authority), the page's text, and signing in
// with the password fallback of the local configuration.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { By, type WebDriver } from 'selenium-webdriver';
import type { DevServices } from './devservices';
import { repoRoot, tempDir } from './processes';
import { wineEnv } from './wine';

export interface HubProfile {
  env: NodeJS.ProcessEnv;
  home: string;
  /** Where the Hub saves installers before it starts them. */
  downloads: string;
}

export interface HubProfileOptions {
  display: string;
  prefix: string;
  /** The stand-in services whose certificate authority the Hub trusts; none for an offline Hub. */
  services?: DevServices;
  extra?: NodeJS.ProcessEnv;
}

export function hubProfile({ display, prefix, services, extra = {} }: HubProfileOptions): HubProfile {
  const home = tempDir('hub-home');
  const env: NodeJS.ProcessEnv = {
    ...process.env,
    ...wineEnv,
    DISPLAY: display,
    HOME: home,
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CONFIG_HOME: join(home, '.config'),
    WINEPREFIX: prefix,
    ...(services ? { HALVANE_HUB_EXTRA_CA_CERTS: services.caFile } : {}),
    ...extra,
  };
  return { env, home, downloads: join(home, 'Downloads', 'Halvane', 'Hub') };
}

/** innerText, not WebDriver's visible-text heuristic, which reads the glass sidebar as hidden; "" when absent. */
export function pageText(driver: WebDriver, css: string): Promise<string> {
  return driver.executeScript<string>('const e = document.querySelector(arguments[0]); return e ? e.innerText : ""', css);
}

/** Waits for the text; on failure says what showed instead and keeps a screenshot under build/. */
export async function waitForText(driver: WebDriver, css: string, expected: string, timeout = 60000): Promise<void> {
  let last = '';
  try {
    await driver.wait(async () => (last = await pageText(driver, css)).includes(expected), timeout);
  } catch {
    const body = await pageText(driver, 'body').catch(() => '');
    const shot = await driver.takeScreenshot().catch(() => '');
    if (shot) writeFileSync(join(repoRoot, 'build', `e2e-failure-${Date.now()}.png`), shot, 'base64');
    throw new Error(`"${css}" never showed "${expected}"; last seen: "${last}"; the page reads: ${body}`);
  }
}

/** Signs in with the password fallback and waits until the account's products are listed. */
export async function signInWithPassword(driver: WebDriver, account: { email: string; password: string }, firstProduct: string): Promise<void> {
  await driver.wait(async () => (await driver.findElements(By.css('input[type="password"]'))).length > 0, 30000);
  await driver.findElement(By.css('input[type="email"]')).clear();
  await driver.findElement(By.css('input[type="email"]')).sendKeys(account.email);
  await driver.findElement(By.css('input[type="password"]')).clear();
  await driver.findElement(By.css('input[type="password"]')).sendKeys(account.password);
  await driver.findElement(By.xpath('//button[.//span[text()="Sign In With Password"]]')).click();
  await waitForText(driver, '.service-pill', 'Connected', 30000);
  // "Connected" can show before the account's products are listed.
  await waitForText(driver, '.product-list', firstProduct, 30000);
}

export interface CheckEntry {
  party: string;
  /** "passed Proxy", "failed Connection", … in the order shown. */
  steps: string[];
  advice: string;
}

/** The connection check's entries as the window shows them. */
export function checkEntries(driver: WebDriver): Promise<CheckEntry[]> {
  return driver.executeScript<CheckEntry[]>(`
    return [...document.querySelectorAll('.check-entry')].map((entry) => ({
      party: entry.querySelector('strong').firstChild.textContent.trim(),
      steps: [...entry.querySelectorAll('.check-step')].map((line) => line.className.replace('check-step ', '') + ' ' + line.querySelector('.check-step-name').textContent),
      advice: entry.querySelector('.check-advice')?.textContent ?? '',
    }));`);
}
