// Drives the Hub's real window through WebKitWebDriver.
import { Builder, type WebDriver } from 'selenium-webdriver';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { freePort, hubBinary, start, waitFor, type Started } from './processes';

function onPath(program: string): string {
  for (const dir of (process.env.PATH ?? '').split(':')) {
    if (dir && existsSync(join(dir, program))) return join(dir, program);
  }
  return program;
}

export interface HubSession {
  driver: WebDriver;
  webdriver: Started;
  quit: () => Promise<void>;
}

export async function startHubSession(env: NodeJS.ProcessEnv, args: string[] = [], binary = hubBinary): Promise<HubSession> {
  const port = await freePort();
  // Found on the test's own PATH: the Hub's may be narrowed on purpose.
  const webdriver = start(onPath('WebKitWebDriver'), [`--port=${port}`], { ...env, HALVANE_HUB_AUTOMATION: '1' });
  await waitFor('WebKitWebDriver', async () => {
    try {
      const answer = await fetch(`http://127.0.0.1:${port}/status`);
      return answer.ok || undefined;
    } catch {
      return undefined;
    }
  });
  const capabilities = {
    browserName: 'Halvane Hub',
    'webkitgtk:browserOptions': { binary, args },
  };
  let driver: WebDriver;
  try {
    driver = await new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities(capabilities).build();
  } catch (error) {
    await webdriver.stop();
    throw new Error(`no WebDriver session: ${String(error)}\n${webdriver.output()}`);
  }
  return {
    driver,
    webdriver,
    quit: async () => {
      // Quitting the session closes the Hub; killing the driver alone would leave it running.
      try {
        await driver.quit();
      } finally {
        await webdriver.stop();
      }
    },
  };
}
