// The built page (preview mode) in Debian's Chromium, outside the Hub: the three screens,
// their accessibility, the narrow-window layout, reduced motion, the keyboard path into the
// browser sign-in, and the support log file.
import { readFileSync } from 'node:fs';
import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { ManifestProduct, ReleaseManifest } from '../../ui/logic/manifest';
import { previewCatalogue } from '../../ui/logic/preview';
import { answerAccountService } from './support/account-service';
import { screenshot as writeScreenshot, seriousViolations as pageViolations } from './support/page-checks';
import { launchChromium, servePreviewPage, type Browser, type PageServer } from './support/preview-page';

let server: PageServer;
let browser: Browser;
let page: Page;

beforeAll(async () => {
  server = await servePreviewPage();
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

afterEach(async () => {
  await browser.context.unrouteAll({ behavior: 'ignoreErrors' });
  for (const open of browser.context.pages()) await open.close();
});

/** A fresh page with nothing stored from an earlier test. */
async function openPage(query = ''): Promise<Page> {
  page = await browser.context.newPage();
  await page.setViewportSize({ width: 1120, height: 720 });
  // Cleared from a file without the page's script, so no stored session starts anything.
  await page.goto(`${server.url}third-party-licenses.txt`);
  await page.evaluate(() => localStorage.clear());
  await page.goto(`${server.url}${query}`);
  await page.evaluate(() => document.fonts.ready);
  return page;
}

async function enterPreview(): Promise<void> {
  await page.getByRole('button', { name: 'Continue With Dev Bypass' }).click();
  await page.locator('.product-item').first().waitFor();
  await page.evaluate(() => document.fonts.ready);
}

/** A fresh page signed in through a browser sign-in that the account service grants at once. */
async function signInThroughService(manifest: ReleaseManifest, products: ManifestProduct[]): Promise<void> {
  const session = { accessToken: 'tok-service', email: 'ada@example.test', displayName: 'Ada' };
  await answerAccountService(browser.context, {
    'POST /auth/shopify/start': () => ({
      body: { authorizeUrl: `${server.url}third-party-licenses.txt`, flowId: 'f3', pollToken: 'p3', expiresAt: new Date(Date.now() + 60_000).toISOString() },
    }),
    'POST /auth/shopify/status': () => ({ body: { status: 'authenticated', session } }),
    'GET /releases/manifest': () => ({ body: manifest }),
    'GET /me/products': () => ({ body: { products: products.map((product) => ({ ...product, ownedSince: '2026-04-05' })) } }),
  });
  await openPage();
  await page.locator('input[type=email]').fill('ada@example.test');
  await page.locator('input[type=email]').press('Enter');
  await page.locator('.product-item').first().waitFor({ timeout: 15_000 });
  await page.evaluate(() => document.fonts.ready);
}

function screenshot(name: string): Promise<void> {
  return writeScreenshot(page, name);
}

function seriousViolations(): Promise<string[]> {
  return pageViolations(page);
}

describe('screens at 1120 x 720', () => {
  it('sign-in screen', async () => {
    await openPage();
    await expect.poll(() => page.locator('.hub-version').textContent()).toBe('Hub vdev');
    await screenshot('sign-in');
    expect(await seriousViolations()).toEqual([]);
  });

  it('library screen with the Hub update on offer', async () => {
    await openPage('?hub_update_mock=available');
    await enterPreview();
    await expect.poll(() => page.locator('.hub-update-label').textContent()).toBe('Install 0.1.6');
    await screenshot('library');
    expect(await seriousViolations()).toEqual([]);
  });

  it('product detail panel of a product without a release', async () => {
    await openPage();
    await enterPreview();
    await page.getByRole('button', { name: /Brevik/ }).click();
    await page.locator('.inline-failure.unsupported-os').waitFor();
    await screenshot('product-detail');
    expect(await seriousViolations()).toEqual([]);
  });
});

/**
 * Stands in for the Hub's bridge inside the page: preview data, and a download that reports
 * `received` of `total` bytes and then waits.
 */
async function openWithRunningDownload(received: number, total: number | null): Promise<void> {
  page = await browser.context.newPage();
  await page.setViewportSize({ width: 1120, height: 720 });
  await page.addInitScript(
    ({ received, total }) => {
      const sinks = new Map<number, (kind: string, index: number, payload?: unknown) => void>();
      (window as unknown as Record<string, unknown>).__HALVANE_HUB__ = {
        registerChannel: (sink: (kind: string, index: number, payload?: unknown) => void) => {
          sinks.set(sinks.size + 1, sink);
          return sinks.size;
        },
        unregisterChannel: (id: number) => sinks.delete(id),
        invoke: (name: string, args: Record<string, unknown>) => {
          if (name === 'get_platform') return Promise.resolve('windows-x64');
          if (name === 'get_app_version') return Promise.resolve('0.1.9');
          if (name === 'scan_installed_products') {
            const products = args.products as { id: string }[];
            return Promise.resolve(products.map((product) => ({ productId: product.id, installed: false, problems: [] })));
          }
          if (name === 'new_download_handle') return Promise.resolve(1);
          if (name === 'download_installer') {
            const channel = args.onProgress as { id: number };
            setTimeout(() => sinks.get(channel.id)?.('message', 0, { received, total }), 50);
            return new Promise(() => undefined);
          }
          return Promise.resolve(null);
        },
      };
    },
    { received, total },
  );
  // As in openPage: a session an earlier test stored would open the library instead.
  await page.goto(`${server.url}third-party-licenses.txt`);
  await page.evaluate(() => localStorage.clear());
  await page.goto(server.url);
  await page.evaluate(() => document.fonts.ready);
  await enterPreview();
  await page.getByRole('button', { name: /Varnel/ }).click();
  await page.locator('.action-row .primary-button').click();
  await page.locator('.progress-line').waitFor();
}

describe('a running download', () => {
  it('shows a determinate bar that axe accepts', async () => {
    await openWithRunningDownload(11_793_000, 28_077_008);
    await expect.poll(() => page.locator('.status-line').textContent()).toContain('Downloading Varnel 1.0.13 (42%)');
    const bar = page.getByRole('progressbar', { name: 'Download progress' });
    expect([await bar.getAttribute('aria-valuenow'), await bar.getAttribute('aria-valuemax')]).toEqual(['42', '100']);
    await screenshot('download-progress');
    expect(await seriousViolations()).toEqual([]);
  });

  it('keeps the install button and "Cancel download" on one line, with room above the bar', async () => {
    await openWithRunningDownload(11_793_000, 28_077_008);
    const layout = await page.locator('.action-row').evaluate((row) => {
      const buttons = [...row.querySelectorAll('button')];
      const bar = document.querySelector('.progress-track')!.getBoundingClientRect();
      return {
        buttons: buttons.map((button) => button.textContent),
        tops: [...new Set(buttons.map((button) => button.offsetTop))].length,
        gapAboveBar: Math.round(bar.top - row.getBoundingClientRect().bottom),
      };
    });
    expect(layout).toEqual({ buttons: ['Downloading', 'Cancel download'], tops: 1, gapAboveBar: 18 });
  });

  it('holds the bar without a total still when reduced motion is asked for', async () => {
    await openWithRunningDownload(5_000_000, null);
    const sweep = () => page.locator('.progress-track.indeterminate .progress-fill').evaluate((fill) => getComputedStyle(fill).animationName);
    expect(await sweep()).toBe('progress-sweep');
    await page.emulateMedia({ reducedMotion: 'reduce' });
    expect(await sweep()).toBe('none');
    expect(await seriousViolations()).toEqual([]);
  });
});

describe('layout and motion', () => {
  it('lays the detail panel in two columns at 1041 px and in one at 1040 px', async () => {
    await openPage();
    await enterPreview();
    const columns = async (width: number) => {
      await page.setViewportSize({ width, height: 720 });
      const main = await page.locator('.product-main').boundingBox();
      const side = await page.locator('.side-panel').boundingBox();
      return side!.y >= main!.y + main!.height ? 1 : side!.x >= main!.x + main!.width ? 2 : 0;
    };
    expect(await columns(1041)).toBe(2);
    expect(await columns(1040)).toBe(1);
  });

  it('stops the spinner and the button transitions when reduced motion is asked for', async () => {
    await answerAccountService(browser.context, {
      'POST /auth/shopify/start': () => ({
        body: { authorizeUrl: `${server.url}third-party-licenses.txt`, flowId: 'f1', pollToken: 'p1', expiresAt: new Date(Date.now() + 60_000).toISOString() },
      }),
      'POST /auth/shopify/status': () => ({ body: { status: 'pending' } }),
    });
    await openPage();
    await page.locator('input[type=email]').press('Enter');
    const spinner = page.locator('.primary-button svg.spin');
    await spinner.waitFor();
    // The spinner's animation, and how long the primary button takes to turn its sheen.
    const motion = () =>
      page.evaluate(() => {
        const icon = document.querySelector('.primary-button svg.spin')!;
        const button = document.querySelector('.primary-button')!;
        return [getComputedStyle(icon).animationName, getComputedStyle(button).transitionDuration.split(', ')[0]];
      });
    expect(await motion()).toEqual(['spin', '0.7s']);
    await page.emulateMedia({ reducedMotion: 'reduce' });
    expect(await motion()).toEqual(['none', '0s']);
    const turned = () => spinner.evaluate((icon) => getComputedStyle(icon).transform);
    const first = await turned();
    await page.waitForTimeout(300);
    expect([first, await turned()]).toEqual(['none', 'none']);
  });
});

/** The window sizes the Hub opens at and shrinks to. */
const windowSizes = [
  { width: 1120, height: 720 },
  { width: 1040, height: 720 },
  { width: 900, height: 640 },
];

/**
 * Scrolls a part of the panel into view as a user would and tells whether it then lies whole in
 * the window, is what the pointer meets at its middle, and which ancestors had to move although
 * neither wheel nor scroll bar can move them.
 */
function reach(selector: string) {
  return page.locator(selector).evaluate((element) => {
    element.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    const box = element.getBoundingClientRect();
    const inWindow = box.top >= 0 && box.left >= 0 && box.bottom <= innerHeight && box.right <= innerWidth;
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    const hiddenScrolls: string[] = [];
    for (let ancestor = element.parentElement; ancestor; ancestor = ancestor.parentElement) {
      const style = getComputedStyle(ancestor);
      const userScrolls = (overflow: string) => overflow === 'auto' || overflow === 'scroll';
      const moved = (ancestor.scrollTop !== 0 && !userScrolls(style.overflowY)) || (ancestor.scrollLeft !== 0 && !userScrolls(style.overflowX));
      if (moved) hiddenScrolls.push(ancestor.className || ancestor.tagName);
    }
    return { inWindow, hit: hit !== null && element.contains(hit), hiddenScrolls };
  });
}

function inWindow(selector: string) {
  return page.locator(selector).evaluate((element) => {
    const box = element.getBoundingClientRect();
    return box.top >= 0 && box.bottom <= innerHeight;
  });
}

describe('the product panel from the Hub\'s own size down to its smallest', () => {
  const panels = [
    { product: 'Varnel', parts: ['.product-heading h2', '.meta-item:last-child', '.action-row', '.release-notes', '.side-panel'] },
    { product: 'Brevik', parts: ['.action-row', '.inline-failure', '.side-panel'] },
  ];

  it.each(windowSizes)('lets every part of the panel be scrolled into view at $width x $height', async (size) => {
    await openPage();
    await enterPreview();
    await page.setViewportSize(size);
    for (const { product, parts } of panels) {
      await page.getByRole('button', { name: new RegExp(product) }).click();
      await page.getByRole('heading', { level: 2, name: product }).waitFor();
      for (const part of parts) {
        expect({ product, part, ...(await reach(part)) }).toEqual({ product, part, inWindow: true, hit: true, hiddenScrolls: [] });
      }
    }
  });

  it.each(windowSizes)('starts the side panel with "Path", without a band above it, at $width x $height', async (size) => {
    await openPage();
    await enterPreview();
    await page.setViewportSize(size);
    // From the panel's padding edge to the label: nothing should stand between them.
    const band = await page.locator('.side-panel').evaluate((panel) => {
      const label = [...panel.querySelectorAll('span')].find((span) => span.textContent === 'Path')!;
      const top = panel.getBoundingClientRect().top + panel.clientTop + parseFloat(getComputedStyle(panel).paddingTop);
      return Math.round(label.getBoundingClientRect().top - top);
    });
    expect(band).toBe(0);
  });

  // Chromium without a GPU may finish a smooth scroll only a second or more after the input.
  const scrollTime = 10_000;
  const notes = Array.from({ length: 12 }, (_, index) => `Change ${index + 1} of this release, told in a line or two of plain words.`);

  async function showLongReleaseNotes(size: { width: number; height: number }): Promise<void> {
    const [varnel] = previewCatalogue.releases;
    await signInThroughService({ ...previewCatalogue, releases: [{ ...varnel!, notes }] }, [previewCatalogue.products[0]!]);
    await page.setViewportSize(size);
    await expect.poll(() => page.locator('.release-notes li').count()).toBe(notes.length);
  }

  it.each(windowSizes)('brings the last of a long list of release notes into view with the wheel at $width x $height', async (size) => {
    await showLongReleaseNotes(size);
    expect(await inWindow('.release-notes li:last-child')).toBe(false);
    const heading = (await page.locator('.product-heading').boundingBox())!;
    await page.mouse.move(heading.x + heading.width / 2, heading.y + heading.height / 2);
    await page.mouse.wheel(0, 2000);
    await expect.poll(() => inWindow('.release-notes li:last-child'), { timeout: scrollTime }).toBe(true);
  });

  it('brings the last release note into view with the keyboard from the product list', async () => {
    await showLongReleaseNotes({ width: 900, height: 640 });
    expect(await inWindow('.release-notes li:last-child')).toBe(false);
    await page.locator('.product-item').focus();
    await page.keyboard.press('Tab');
    expect(await page.evaluate(() => document.activeElement?.closest('.detail-grid') !== null)).toBe(true);
    await page.keyboard.press('End');
    await expect.poll(() => inWindow('.release-notes li:last-child'), { timeout: scrollTime }).toBe(true);
  });
});

describe('keyboard and files', () => {
  it('starts the browser sign-in with Enter in the e-mail field', async () => {
    const authorizeUrl = `${server.url}third-party-licenses.txt?flow=f2`;
    const service = await answerAccountService(browser.context, {
      'POST /auth/shopify/start': () => ({
        body: { authorizeUrl, flowId: 'f2', pollToken: 'p2', expiresAt: new Date(Date.now() + 60_000).toISOString() },
      }),
      'POST /auth/shopify/status': () => ({ body: { status: 'pending' } }),
    });
    await openPage();
    const popup = browser.context.waitForEvent('page');
    await page.locator('input[type=email]').press('Enter');
    expect((await popup).url()).toBe(authorizeUrl);
    await expect.poll(() => page.locator('.inline-status').textContent()).toBe('Browser sign-in opened');
    expect(await page.locator('.primary-button').textContent()).toBe('Waiting For Browser');
    expect(service.requests[0]).toEqual({ line: 'POST /auth/shopify/start', body: { email: 'demo@halvane.example' } });
  });

  it('refuses an e-mail address of the wrong shape in the form check, without a request', async () => {
    const service = await answerAccountService(browser.context, {});
    await openPage();
    await page.locator('input[type=email]').fill('not-an-address');
    await page.locator('input[type=email]').press('Enter');
    expect(await page.locator('input[type=email]').evaluate((input: HTMLInputElement) => input.matches(':invalid'))).toBe(true);
    await page.waitForTimeout(300);
    expect(service.requests).toEqual([]);
  });

  it('cuts a long product name with an ellipsis on one line after signing in through the browser', async () => {
    const longName = 'Varnel Tape Saturation Deluxe Anniversary Edition With Extras';
    await signInThroughService(previewCatalogue, [{ ...previewCatalogue.products[0]!, name: longName }]);
    const name = page.locator('.product-item strong');
    expect(await page.locator('.service-pill').textContent()).toBe('Connected');
    const cut = await name.evaluate((element) => ({
      overflow: getComputedStyle(element).textOverflow,
      cut: element.scrollWidth > element.clientWidth,
      oneLine: element.getBoundingClientRect().height < 2 * parseFloat(getComputedStyle(element).fontSize),
    }));
    expect(cut).toEqual({ overflow: 'ellipsis', cut: true, oneLine: true });
  });

  it('shows the whole focus ring of every product in the list', async () => {
    await openPage();
    await enterPreview();
    await page.getByRole('button', { name: 'Beta' }).focus();
    const items = await page.locator('.product-item').all();
    for (const [index, item] of items.entries()) {
      await page.keyboard.press('Tab');
      // The ring's box, and every ancestor that clips it: those that cut content off, by their padding box.
      const ring = await item.evaluate((element) => {
        const style = getComputedStyle(element);
        const grow = parseFloat(style.outlineOffset) + parseFloat(style.outlineWidth);
        const box = element.getBoundingClientRect();
        const clippedBy: string[] = [];
        for (let ancestor = element.parentElement; ancestor; ancestor = ancestor.parentElement) {
          const { overflowX, overflowY } = getComputedStyle(ancestor);
          if (overflowX === 'visible' && overflowY === 'visible') continue;
          const outer = ancestor.getBoundingClientRect();
          const left = outer.left + ancestor.clientLeft;
          const top = outer.top + ancestor.clientTop;
          const inside =
            box.left - grow >= left &&
            box.top - grow >= top &&
            box.right + grow <= left + ancestor.clientWidth &&
            box.bottom + grow <= top + ancestor.clientHeight;
          if (!inside) clippedBy.push(ancestor.className || ancestor.tagName);
        }
        return { focused: element.matches(':focus-visible'), outline: style.outlineStyle, clippedBy };
      });
      expect({ index, ...ring }).toEqual({ index, focused: true, outline: 'solid', clippedBy: [] });
    }
  });

  it('downloads the support log as a JSON file named after its moment', async () => {
    await openPage();
    await enterPreview();
    const download = page.waitForEvent('download');
    await page.getByRole('button', { name: 'Export support log' }).click();
    const file = await download;
    expect(file.suggestedFilename()).toMatch(/^halvane-support-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z\.json$/);
    const text = readFileSync((await file.path())!, 'utf8');
    const log = JSON.parse(text) as { generatedAt: string; account: unknown; products: { id: string }[] };
    expect(file.suggestedFilename()).toBe(`halvane-support-${log.generatedAt.replace(/[:.]/g, '-')}.json`);
    expect(log.account).toEqual({ email: 'demo@halvane.example' });
    expect(log.products.map((product) => product.id)).toEqual(['varnel', 'quillo', 'brevik']);
    expect(text).not.toContain('preview:halvane-demo-session');
    expect(await page.locator('.status-line').textContent()).toBe('Support log exported');
  });
});

describe('controls', () => {
  /** The median lightness (0 to 1) of what the screen shows of an element, most of it its face. */
  async function medianLightness(selector: string): Promise<number> {
    const png = (await page.locator(selector).screenshot({ animations: 'disabled' })).toString('base64');
    return page.evaluate(async (data) => {
      const bytes = Uint8Array.from(atob(data), (char) => char.charCodeAt(0));
      const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const context = canvas.getContext('2d')!;
      context.drawImage(bitmap, 0, 0);
      const pixels = context.getImageData(0, 0, bitmap.width, bitmap.height).data;
      const values: number[] = [];
      for (let i = 0; i < pixels.length; i += 4) values.push((0.2126 * pixels[i]! + 0.7152 * pixels[i + 1]! + 0.0722 * pixels[i + 2]!) / 255);
      values.sort((a, b) => a - b);
      return values[Math.floor(values.length / 2)]!;
    }, png);
  }

  it('draws a disabled install button clearly dimmer than an enabled one in the same place', async () => {
    await openPage();
    await enterPreview();
    const install = page.locator('.action-row .primary-button');
    expect(await install.isEnabled()).toBe(true);
    const enabled = await medianLightness('.action-row .primary-button');
    // Varnel has no beta release, so the same button turns disabled.
    await page.getByRole('button', { name: 'Beta' }).click();
    await expect.poll(() => install.isDisabled()).toBe(true);
    const disabled = await medianLightness('.action-row .primary-button');
    expect(disabled / enabled).toBeLessThan(0.7);
    expect(await install.evaluate((button) => getComputedStyle(button).cursor)).toBe('default');
  });

  it('shows typed text in the regular weight', async () => {
    await openPage();
    const input = page.locator('input[type=email]');
    await input.fill('ada@example.test');
    const weights = await page.locator('input').evaluateAll((inputs) => inputs.map((each) => getComputedStyle(each).fontWeight));
    expect([...new Set(weights)]).toEqual(['400']);
  });
});

describe('fonts', () => {
  it('preloads every face the sign-in and library screens draw with, and no other', async () => {
    await openPage();
    await enterPreview();
    const fonts = await page.evaluate(() => ({
      preloaded: document.querySelectorAll('link[rel=preload][as=font]').length,
      fetchedBy: performance
        .getEntriesByType('resource')
        .filter((entry) => entry.name.endsWith('.woff2'))
        .map((entry) => (entry as PerformanceResourceTiming).initiatorType),
      drawn: [...document.fonts].filter((face) => face.status === 'loaded').length,
    }));
    // A face first asked for by the stylesheet arrives after the first layout and moves text.
    expect(fonts.fetchedBy.filter((initiator) => initiator !== 'link')).toEqual([]);
    expect(fonts.drawn).toBeGreaterThan(0);
    expect(fonts.preloaded).toBe(fonts.drawn);
  });
});
