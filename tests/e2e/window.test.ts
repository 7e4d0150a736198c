// The Hub in its real window: the embedded page loads, the bridge answers, routes yield the page.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { By, until } from 'selenium-webdriver';
import { hubEngine, pageUrl, startHubSession, type HubSession } from './support/hub-session';
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { hubBinary, hubProcesses, startXvfb, tempDir, waitFor, type Started } from './support/processes';

describe('Hub window', () => {
  let xvfb: Started;
  let hub: HubSession;

  beforeAll(async () => {
    const x = await startXvfb();
    xvfb = x.server;
    const home = tempDir('hub-window');
    hub = await startHubSession({
      ...process.env,
      DISPLAY: x.display,
      HOME: home,
      XDG_DATA_HOME: `${home}/.local/share`,
    });
  });

  afterAll(async () => {
    await hub?.quit();
    await xvfb?.stop();
  });

  it('shows the embedded page with the platform answered through the bridge', async () => {
    const { driver } = hub;
    await driver.get(pageUrl);
    // The version tag is drawn from get_app_version's answer; outside the host it reads "dev".
    const version = await driver.wait(until.elementLocated(By.css('.hub-version')), 10000);
    await driver.wait(async () => (await version.getText()) === 'Hub v0.1.9', 10000);
    if (hubEngine !== 'windows') {
      // Started from a terminal, the Hub prints nothing at a normal start. The web process's
      // line about the inspector comes from WebDriver's automation, which a user's start has not.
      const lines = hub.webdriver
        .output()
        .split('\n')
        .filter((line) => line.trim() !== '' && !line.includes('RemoteInspector failed to connect'));
      expect(lines).toEqual([]);
    }
    const platform = await driver.executeAsyncScript<string>(
      'const done = arguments[arguments.length - 1]; window.__HALVANE_HUB__.invoke("get_platform", {}).then(done, (e) => done("error: " + e));',
    );
    expect(platform).toBe('windows-x64');
    const answered = await driver.executeAsyncScript<string>(
      'const done = arguments[arguments.length - 1]; window.__HALVANE_HUB__.invoke("get_app_version", {}).then(done, (e) => done("error: " + e));',
    );
    expect(answered).toBe('0.1.9');
  });

  it('serves the page for a route that is not a file', async () => {
    const { driver } = hub;
    await driver.get(`${pageUrl}library`);
    await driver.wait(until.elementLocated(By.css('#app main')), 10000);
    expect(await driver.getTitle()).toBe('Halvane Hub');
  });

  it('sends new-window links to the browser through the external-link rules, never into the view', async () => {
    const { driver } = hub;
    await driver.get(pageUrl);
    await driver.executeScript(`
      for (const [id, href] of [['plain', 'http://halvane.test/plain'], ['secure', 'https://halvane.test/secure']]) {
        const a = document.createElement('a');
        a.id = id; a.href = href; a.target = '_blank'; a.textContent = id;
        // Above the page, which fills the window and keeps its body from scrolling.
        a.style.cssText = 'position: fixed; top: 0; left: ' + (id === 'plain' ? 0 : 80) + 'px; z-index: 100000';
        document.body.append(a);
      }`);
    await driver.findElement(By.id('plain')).click();
    await driver.findElement(By.id('secure')).click();
    await driver.executeScript("window.open('https://halvane.test/scripted', '_blank')");
    // Requests are decided one after another on the window's loop: once a last one has reached
    // the opener, every earlier one has been decided too.
    await driver.executeScript("window.open('https://halvane.test/last', '_blank')");
    const opened = await waitFor('the browser opener', () => {
      const lines = hub.opened();
      return ['last', 'scripted', 'secure'].every((name) => lines.includes(`https://halvane.test/${name}`)) ? lines : undefined;
    });
    expect(opened.sort()).toEqual(['https://halvane.test/last', 'https://halvane.test/scripted', 'https://halvane.test/secure']);
    expect(await driver.getCurrentUrl()).toBe(pageUrl);
  });

  it('answers "not found" for a name that is no command, with the window\'s own capability', async () => {
    const answers = await hub.driver.executeAsyncScript<string[]>(`
      const done = arguments[arguments.length - 1];
      Promise.all(['Get_Platform', '', 'exit'].map((name) =>
        window.__HALVANE_HUB__.invoke(name, { code: 3 }).then(() => 'answered', (e) => String(e)))).then(done);`);
    expect(answers).toEqual(['command `Get_Platform` not found', 'command `` not found', 'command `exit` not found']);
  });
});

// Linux's own: the process image and its web view's helpers are read from /proc.
describe.skipIf(hubEngine === 'windows')('restart_hub', () => {
  it('ends the loop and starts the same executable again in the same process, reaping the old web view helpers', async () => {
    const x = await startXvfb();
    const home = tempDir('hub-restart');
    const hub = await startHubSession({ ...process.env, DISPLAY: x.display, HOME: home, XDG_DATA_HOME: `${home}/.local/share` });
    const [pid] = hubProcesses(home);
    try {
      expect(pid).toBeDefined();
      await hub.driver.get('hv://localhost/');
      const before = childrenOf(pid as number);
      // The call is never answered: the page loses its host mid-call.
      await hub.driver.executeScript('setTimeout(() => window.__HALVANE_HUB__.invoke("restart_hub", {}), 50); return 1;');
      await waitFor('the new image', () => readFileSync(`/proc/${pid}/environ`, 'utf8').includes('HALVANE_HUB_REAP_CHILDREN') || undefined);
      await waitFor('new web view helpers', () => {
        const now = childrenOf(pid as number);
        return now.some((child) => !before.includes(child)) || undefined;
      });
      await waitFor('the old helpers reaped', () => before.every((child) => !existsSync(`/proc/${child}`)) || undefined);
      expect(readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0]).toBe(hubBinary);
    } finally {
      if (pid) process.kill(pid, 'SIGTERM');
      await hub.webdriver.stop();
      await x.server.stop();
    }
  });
});

function childrenOf(pid: number): number[] {
  try {
    return readdirSync(`/proc/${pid}/task`).flatMap((task) =>
      readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number),
    );
  } catch {
    return []; // the process or one of its threads ended meanwhile
  }
}

// The Linux program without a display; the Windows window's start-up failures are the double's.
describe.skipIf(hubEngine === 'windows')('start-up failure', () => {
  it('ends with status 101 and says why when the window cannot open', () => {
    const env = { ...process.env, DISPLAY: '', HOME: tempDir('hub-nodisplay') };
    delete env.WAYLAND_DISPLAY;
    const run = spawnSync(hubBinary, [], { env, encoding: 'utf8', timeout: 20000 });
    expect(run.status).toBe(101);
    expect(run.stderr).toContain('error while running Halvane Hub: ');
  });
});
