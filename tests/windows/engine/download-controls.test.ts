// Downloads the user can watch, stop and resume, and "Update all", on the Windows build:
// WinHTTP's transfers, their progress through the bridge's channels to the page in Chromium,
// and the installers really run in the prefix.
import { cpSync, existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { devservicesBuilt } from '../../e2e/support/devservices';
import { startJourney, type Journey } from './journey';

interface LoggedRequest {
  method: string;
  path: string;
  status: number;
}

describe.skipIf(!devservicesBuilt())('downloads on Windows the user can watch, stop and resume', () => {
  let journey: Journey;
  const vst3 = () => join(journey.prefix, 'drive_c/Program Files/Common Files/VST3');
  const requests = async () => ((await journey.services.admin('GET', '/requests')) as { requests: LoggedRequest[] }).requests;
  const fileGets = async (file: string) => (await requests()).filter((r) => r.method === 'GET' && r.path.endsWith(`/${file}`));
  const action = (label: string) => journey.relay.page.locator('.action-row > button', { hasText: new RegExp(`^${label}$`) });
  const progress = () =>
    journey.relay.page.evaluate(() => Number(document.querySelector('[role="progressbar"]')?.getAttribute('aria-valuenow') ?? NaN));

  /** Puts a product back to an older version on disk, as if its update had not happened. */
  function installedAs(bundle: string, version: string) {
    const file = join(vst3(), bundle, 'Contents/Resources/moduleinfo.json');
    const info = JSON.parse(readFileSync(file, 'utf8')) as Record<string, unknown>;
    writeFileSync(file, JSON.stringify({ ...info, Name: bundle.replace('.vst3', ''), Version: version }));
  }
  async function refreshTo(name: string, summary: string) {
    await journey.relay.page.locator('button[title="Refresh library"]').click();
    await expect.poll(() => journey.row(name).innerText(), { timeout: 30_000 }).toContain(summary);
  }

  beforeAll(async () => {
    journey = await startJourney('download_controls.jsonl', ['varnel:1.0.9']);
    // Quillo at an older version than any the stand-in serves: a copy of Varnel's bundle.
    cpSync(join(vst3(), 'Varnel.vst3'), join(vst3(), 'Quillo.vst3'), { recursive: true });
    installedAs('Quillo.vst3', '1.0.0');
    await journey.signIn();
  }, 300_000);

  afterAll(async () => {
    await journey?.stop();
  });

  it('"Update all" installs both outdated products in order', { timeout: 240_000 }, async () => {
    const page = journey.relay.page;
    const updateAll = page.getByRole('button', { name: 'Update all (2)' });
    await updateAll.waitFor({ timeout: 30_000 });
    await journey.services.admin('DELETE', '/requests');
    await updateAll.click();
    await journey.waitForText('.status-line', 'Updated 2 of 2 products', 180_000);
    const gets = (await requests()).filter((r) => r.method === 'GET' && r.path.endsWith('_setup.exe')).map((r) => r.path);
    expect(gets).toEqual(['/signed/varnel/Varnel_v1.0.13_setup.exe', '/signed/quillo/Quillo_v1.0.1_setup.exe']);
    await journey.waitForInstalled('Varnel.vst3', '1.0.13', 'Varnel_v1.0.13_setup.exe');
    await journey.waitForInstalled('Quillo.vst3', '1.0.1', 'Quillo_v1.0.1_setup.exe');
    await refreshTo('Varnel', 'Installed 1.0.13');
    expect(await journey.row('Quillo').innerText()).toContain('Installed 1.0.1');
  });

  it('shows a bar whose value only grows on a slowed download, each step posted in order', async () => {
    installedAs('Varnel.vst3', '1.0.9');
    await refreshTo('Varnel', '1.0.9');
    await journey.row('Varnel').click();
    await journey.services.admin('POST', '/download-fault', { file: 'Varnel_v1.0.13_setup.exe', fault: 'slow', bytesPerSecond: 20000 });
    await action('Update').click();
    const seen: number[] = [];
    let shot = false;
    await expect
      .poll(
        async () => {
          const value = await progress();
          if (!Number.isNaN(value) && value !== seen.at(-1)) seen.push(value);
          if (seen.length === 3 && !shot) {
            shot = true;
            await journey.relay.screenshot('download');
          }
          return journey.text('.status-line');
        },
        { timeout: 90_000, interval: 50 },
      )
      .toContain('Installer launched');
    await journey.services.admin('DELETE', '/download-faults');
    expect(seen.length).toBeGreaterThanOrEqual(3);
    expect(seen).toEqual([...seen].sort((a, b) => a - b));
    // Each channel's messages were posted in their own order, the end last, none lost.
    const channels = new Map<number, number[]>();
    for (const line of journey.hub.lines()) {
      const json = line.json as { kind?: string; channel?: number; index?: number } | undefined;
      if (line.call !== 'PostWebMessageAsJson' || json?.kind !== 'channel') continue;
      channels.set(json.channel!, [...(channels.get(json.channel!) ?? []), json.index!]);
    }
    expect(Math.max(...[...channels.values()].map((indexes) => indexes.length))).toBeGreaterThanOrEqual(4);
    for (const indexes of channels.values()) expect(indexes).toEqual(indexes.map((_, i) => i));
    await journey.waitForInstalled('Varnel.vst3', '1.0.13', 'Varnel_v1.0.13_setup.exe');
  });

  it('cancels a download: nothing is written and no request follows', async () => {
    installedAs('Quillo.vst3', '1.0.0');
    await refreshTo('Quillo', '1.0.0');
    await journey.row('Quillo').click();
    await journey.services.admin('DELETE', '/requests');
    await journey.services.admin('POST', '/download-fault', { file: 'Quillo_v1.0.1_setup.exe', fault: 'slow', bytesPerSecond: 5000 });
    const saved = join(journey.downloads, 'Quillo_v1.0.1_setup.exe');
    const before = existsSync(saved) ? readFileSync(saved) : null;
    await action('Update').click();
    await expect.poll(progress, { timeout: 30_000 }).toBeGreaterThan(0);
    await action('Cancel download').click();
    await journey.waitForText('.status-line', 'Download cancelled', 15_000);
    await expect
      .poll(async () => (await action('Update').isEnabled()) && (await fileGets('Quillo_v1.0.1_setup.exe')).length === 1, { timeout: 15_000 })
      .toBe(true);
    // A refresh as a marker: whatever the cancelled install would still send came before it.
    await journey.services.admin('DELETE', '/download-faults');
    await journey.relay.page.locator('button[title="Refresh library"]').click();
    await expect.poll(async () => (await requests()).some((r) => r.path === '/releases/manifest'), { timeout: 30_000 }).toBe(true);
    expect(await fileGets('Quillo_v1.0.1_setup.exe')).toHaveLength(1);
    expect((await requests()).filter((r) => r.path === '/downloads/start')).toHaveLength(1);
    expect(existsSync(saved) ? readFileSync(saved) : null).toEqual(before);
  });

  it('completes a download whose connection dropped twice, resuming where it stopped, and runs the installer', async () => {
    installedAs('Varnel.vst3', '1.0.9');
    await refreshTo('Varnel', '1.0.9');
    await journey.row('Varnel').click();
    await journey.services.admin('DELETE', '/requests');
    await journey.services.admin('POST', '/download-fault', { file: 'Varnel_v1.0.13_setup.exe', fault: 'drop', afterBytes: 30000, count: 2 });
    await action('Update').click();
    await journey.waitForText('.status-line', 'Installer launched. Hub will refresh when you return.', 60_000);
    const gets = await fileGets('Varnel_v1.0.13_setup.exe');
    expect(gets.map((r) => r.status)).toEqual([200, 206, 206]);
    await journey.waitForInstalled('Varnel.vst3', '1.0.13', 'Varnel_v1.0.13_setup.exe');
  });

  it('raised no error in the page, and the Hub ends cleanly', async () => {
    await journey.finish();
  });
});
