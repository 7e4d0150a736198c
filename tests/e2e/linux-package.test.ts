// The Linux package: built from this build's programs, checked with lintian, installed into a
// throw-away root with dpkg, and its Hub run in the real window: it reaches the sign-in, and
// leaves its own update to the package manager.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { By, until } from 'selenium-webdriver';
import { devservicesBuilt, startDevServices, type DevServices } from './support/devservices';
import { hubEngine, pageUrl, startHubSession, type HubSession } from './support/hub-session';
import { hubBinary, hubctlBinary, repoRoot, startXvfb, tempDir, waitFor, type Started } from './support/processes';

const version = JSON.parse(readFileSync(join(repoRoot, 'package.json'), 'utf8')).version as string;

function run(command: string, args: string[]): string {
  const result = spawnSync(command, args, { encoding: 'utf8' });
  if (result.status !== 0) throw new Error(`${command} ${args.join(' ')} ended with ${result.status}:\n${result.stdout}${result.stderr}`);
  return result.stdout;
}

describe.skipIf(hubEngine === 'windows' || !devservicesBuilt())('Linux package', () => {
  let deb: string;
  let root: string;

  beforeAll(() => {
    deb = run('bash', [join(repoRoot, 'host/packaging/make-deb.sh'), hubBinary, hubctlBinary, version, tempDir('hub-deb')]).trim();
    // A root of its own: dpkg keeps its records there, so nothing of this machine's changes.
    root = tempDir('hub-deb-root');
    mkdirSync(join(root, 'var/lib/dpkg/info'), { recursive: true });
    mkdirSync(join(root, 'var/lib/dpkg/updates'));
    writeFileSync(join(root, 'var/lib/dpkg/status'), '');
    // The libraries are this machine's, outside the root.
    run('dpkg', [`--root=${root}`, '--force-depends', '--install', deb]);
  }, 120_000);

  it('passes lintian, installs its programs, entry, icon and pages, and comes off cleanly', () => {
    expect(deb).toMatch(new RegExp(`/halvane-hub_${version.replace(/\./g, '\\.')}_[a-z0-9]+\\.deb$`));
    run('lintian', ['--fail-on', 'error,warning', deb]);
    // Built again, the same version is the same bytes.
    const again = run('bash', [join(repoRoot, 'host/packaging/make-deb.sh'), hubBinary, hubctlBinary, version, tempDir('hub-deb-again')]).trim();
    expect(readFileSync(again).equals(readFileSync(deb))).toBe(true);
    const fields = run('dpkg-deb', ['--field', deb, 'Depends', 'Recommends']);
    expect(fields).toMatch(/^Depends: .*libwebkit2gtk-4\.1-0.*libsecret-1-0|^Depends: .*libsecret-1-0.*libwebkit2gtk-4\.1-0/m);
    expect(fields).toMatch(/^Recommends: wine\b/m);

    // The packaged copies are marked as the package's: the Hub's own update stays out of the way.
    expect(run(join(root, 'usr/bin/hubctl'), ['--version'])).toBe(`hubctl ${version} (deb)\n`);
    run('desktop-file-validate', [join(root, 'usr/share/applications/halvane-hub.desktop')]);
    const entry = readFileSync(join(root, 'usr/share/applications/halvane-hub.desktop'), 'utf8');
    expect(entry).toMatch(/^Categories=AudioVideo;Audio;$/m);
    expect(entry).toMatch(/^Icon=halvane-hub$/m);
    for (const size of [16, 32, 48, 128, 256]) {
      const icon = readFileSync(join(root, `usr/share/icons/hicolor/${size}x${size}/apps/halvane-hub.png`));
      expect([icon.readUInt32BE(16), icon.readUInt32BE(20)], `${size} px icon`).toEqual([size, size]);
    }
    for (const page of ['halvane-hub.1.gz', 'hubctl.1.gz']) expect(existsSync(join(root, 'usr/share/man/man1', page)), page).toBe(true);
    expect(readFileSync(join(root, 'usr/share/doc/halvane-hub/copyright'), 'utf8')).toContain('END-USER LICENCE AGREEMENT');

    // Removed in a root of its own copy, so the next case still has the installed one.
    const second = tempDir('hub-deb-remove');
    run('cp', ['-a', `${root}/.`, second]);
    run('dpkg', [`--root=${second}`, '--remove', 'halvane-hub']);
    expect(run('find', [second, '-path', `${second}/usr/*`, '-type', 'f'])).toBe('');
  });

  describe('its Hub', () => {
    let xvfb: Started;
    let services: DevServices;
    let hub: HubSession | undefined;

    beforeAll(async () => {
      const x = await startXvfb();
      xvfb = x.server;
      services = await startDevServices();
      const home = tempDir('hub-deb-home');
      hub = await startHubSession(
        {
          ...process.env,
          DISPLAY: x.display,
          HOME: home,
          XDG_DATA_HOME: join(home, '.local/share'),
          HALVANE_HUB_EXTRA_CA_CERTS: services.caFile,
        },
        [],
        join(root, 'usr/bin/halvane-hub'),
      );
    }, 300_000);

    afterAll(async () => {
      await hub?.quit();
      await services?.stop();
      await xvfb?.stop();
    });

    // The feed offers 0.2.0 for Windows, then also as the Debian package.
    it('reaches the sign-in, hears nothing of the Windows programs, and tells of its own package', async () => {
      await services.admin('POST', '/update', { mode: 'newer', version: '0.2.0' });
      const driver = hub!.driver;
      await driver.get(pageUrl);
      const found = (css: string) => driver.wait(until.elementLocated(By.css(css)), 20_000);
      await (await found('input[type="email"]')).sendKeys(services.summary.demoAccount.email);
      await (await found('input[type="password"]')).sendKeys(services.summary.demoAccount.password);
      await driver.findElement(By.xpath('//button[.//span[text()="Sign In With Password"]]')).click();
      await found('.product-item');
      const button = () => found('.hub-update-button');
      await button().click();
      const statusLine = async () => (await found('.status-line')).getText();
      await waitFor('the quiet answer', async () => ((await statusLine()) === 'Hub is up to date.' ? true : undefined), 30_000);
      expect(await button().getAttribute('class')).not.toContain('available');

      await services.admin('POST', '/update', { mode: 'with-deb', version: '0.2.0' });
      await button().click();
      const told = 'Halvane Hub 0.2.0 is available. Update Halvane Hub with your package manager.';
      await waitFor('the package offer', async () => ((await statusLine()) === told ? true : undefined), 30_000);
      expect([await button().getAttribute('title'), await button().getText()]).toEqual(['Update Halvane Hub with your package manager', '0.2.0 available']);
      // Pressed again, it tells the same and starts nothing: the Hub is still here to answer.
      await button().click();
      expect(await statusLine()).toBe(told);
      const { requests } = (await services.admin('GET', '/requests')) as { requests: Array<{ path: string }> };
      expect(requests.filter((request) => request.path.startsWith('/hub/')).map((request) => request.path)).toEqual(
        Array(requests.filter((request) => request.path === '/hub/latest.json').length).fill('/hub/latest.json'),
      );
    });
  });
});
