// Behind a company gateway that re-signs secure connections with an authority this computer
// does not trust, the install fails, and the connection check in the window names the
// gateway's authority and says what to do.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { join } from 'node:path';
import { TLSSocket } from 'node:tls';
import { By } from 'selenium-webdriver';
import { devservicesBuilt, startDevServices, type DevServices } from './support/devservices';
import { checkEntries, hubProfile, signInWithPassword, waitForText } from './support/hub-profile';
import { hubEngine, pageUrl, startHubSession, type HubSession } from './support/hub-session';
import { startXvfb, tempDir, type Started } from './support/processes';

const GATEWAY_AUTHORITY = 'Example Web Gateway CA';

function openssl(args: string[], cwd: string): void {
  const run = spawnSync('openssl', args, { cwd, encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`openssl ${args.join(' ')}: ${run.stderr}`);
}

/** An authority of the gateway's own and the certificate it shows for every address. */
function gatewayCertificates(): { key: Buffer; cert: Buffer } {
  const dir = tempDir('hub-gateway');
  openssl(['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2', '-subj', `/CN=${GATEWAY_AUTHORITY}`], dir);
  openssl(['req', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'site.key', '-out', 'site.csr', '-subj', '/CN=127.0.0.1'], dir);
  writeFileSync(join(dir, 'site.ext'), 'subjectAltName=IP:127.0.0.1,DNS:localhost\n');
  openssl(['x509', '-req', '-in', 'site.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-out', 'site.pem', '-days', '2', '-extfile', 'site.ext'], dir);
  return { key: readFileSync(join(dir, 'site.key')), cert: Buffer.concat([readFileSync(join(dir, 'site.pem')), readFileSync(join(dir, 'ca.pem'))]) };
}

/** A forward proxy that opens every tunnel and answers inside it with its own certificate. */
async function startGateway(): Promise<{ server: Server; url: string }> {
  const { key, cert } = gatewayCertificates();
  const server = createServer((_request, response) => response.writeHead(502).end());
  server.on('connect', (_request, socket) => {
    socket.write('HTTP/1.1 200 Connection established\r\n\r\n');
    const inspected = new TLSSocket(socket, { isServer: true, key, cert });
    inspected.on('error', () => socket.destroy());
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const address = server.address();
  if (address === null || typeof address === 'string') throw new Error('the gateway has no port');
  return { server, url: `http://127.0.0.1:${address.port}` };
}

// The Linux host reads the proxy from the environment; the Windows Hub's comes from WinHTTP's
// settings, which this run does not set.
describe.skipIf(hubEngine === 'windows' || !devservicesBuilt())('connection check behind a re-signing gateway', () => {
  let xvfb: Started;
  let services: DevServices;
  let gateway: Server;
  let hub: HubSession;

  beforeAll(async () => {
    const x = await startXvfb();
    xvfb = x.server;
    services = await startDevServices();
    const started = await startGateway();
    gateway = started.server;
    // Only secure connections go through the gateway: the account service is plain HTTP here.
    const profile = hubProfile({ display: x.display, prefix: tempDir('hub-prefix'), services, extra: { https_proxy: started.url, HTTPS_PROXY: started.url } });
    hub = await startHubSession(profile.env);
  }, 300_000);

  afterAll(async () => {
    await hub?.quit();
    gateway?.close();
    await services?.stop();
    await xvfb?.stop();
  });

  it('names the gateway\'s authority at the secure connection step, with what to do', async () => {
    const driver = hub.driver;
    await driver.get(pageUrl);
    await signInWithPassword(driver, services.summary.demoAccount, 'Varnel');
    await driver.findElement(By.xpath('//div[@class="action-row"]/button[1]')).click();
    await waitForText(driver, '.detail-grid', 'Installer download failed', 60_000);

    await driver.findElement(By.xpath('//div[contains(@class, "inline-failure")]//button[.//span[text()="Check connection"]]')).click();
    await waitForText(driver, '.connection-check', 'Copy details', 30_000);
    const entries = await checkEntries(driver);
    const resigned = ['passed Proxy', 'passed Name lookup', 'passed Connection', 'failed Secure connection'];
    expect(entries.map((entry) => [entry.party, entry.steps])).toEqual([
      // Plain HTTP, so no secure connection to check.
      ['Account service', ['passed Proxy', 'passed Name lookup', 'passed Connection', 'skipped Secure connection', 'passed Service answer']],
      ['Download host', resigned],
      ['Hub updates', resigned],
    ]);
    for (const entry of entries.slice(1)) {
      expect(entry.advice).toContain(`This network re-signs secure connections with "${GATEWAY_AUTHORITY}", which this computer does not trust.`);
    }
    const folder = process.env.HUB_SCREENSHOTS;
    if (folder) {
      await driver.executeScript('document.querySelectorAll(".check-entry")[1].scrollIntoView({ block: "center" })');
      writeFileSync(join(folder, 'connection-check.png'), await driver.takeScreenshot(), 'base64');
    }
  });
});
