// The Hub in its real window: the embedded page loads, the bridge answers, routes yield the page.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { By, until } from 'selenium-webdriver';
import { startHubSession, type HubSession } from './support/hub-session';
import { startXvfb, tempDir, type Started } from './support/processes';

describe('Hub window', () => {
  let xvfb: Started;
  let hub: HubSession;

  beforeAll(async () => {
    const x = await startXvfb();
    xvfb = x.server;
    const home = tempDir('hub-window');
    hub = await startHubSession({ ...process.env, DISPLAY: x.display, HOME: home, XDG_DATA_HOME: `${home}/.local/share` });
  });

  afterAll(async () => {
    await hub?.quit();
    await xvfb?.stop();
  });

  it('shows the embedded page with the platform answered through the bridge', async () => {
    const { driver } = hub;
    await driver.get('hv://localhost/');
    const platform = await driver.wait(until.elementLocated(By.css('[data-testid="platform"]')), 10000);
    await driver.wait(async () => (await platform.getText()) === 'windows-x64', 10000);
    const answered = await driver.executeAsyncScript<string>(
      'const done = arguments[arguments.length - 1]; window.__HALVANE_HUB__.invoke("get_app_version", {}).then(done, (e) => done("error: " + e));',
    );
    expect(answered).toBe('0.1.9');
  });

  it('serves the page for a route that is not a file', async () => {
    const { driver } = hub;
    await driver.get('hv://localhost/library');
    await driver.wait(until.elementLocated(By.css('#app main')), 10000);
    expect(await driver.getTitle()).toBe('Halvane Hub');
  });

  it('refuses a command outside the window capability before any code runs', async () => {
    const refused = await hub.driver.executeAsyncScript<string>(
      'const done = arguments[arguments.length - 1]; window.__HALVANE_HUB__.invoke("exit", { code: 3 }).then(() => done("answered"), (e) => done(String(e)));',
    );
    expect(refused).toMatch(/not allowed/);
  });
});
