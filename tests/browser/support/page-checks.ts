// What every screen test checks of a page: its picture and its accessibility.
import { copyFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import axe from 'axe-core';
import type { Page } from 'playwright-core';
import { repoRoot } from './preview-page';

const shotsDir = join(repoRoot, 'build/browser-screens');
const docsShotsDir = join(repoRoot, 'docs/screenshots');

/** Written under build/ on every run; UPDATE_SCREENSHOTS=1 also refreshes the ones in docs/. */
export async function screenshot(page: Page, name: string): Promise<void> {
  mkdirSync(shotsDir, { recursive: true });
  const file = join(shotsDir, `${name}.png`);
  await page.screenshot({ path: file });
  if (process.env.UPDATE_SCREENSHOTS === '1') {
    mkdirSync(docsShotsDir, { recursive: true });
    copyFileSync(file, join(docsShotsDir, `${name}.png`));
  }
}

export async function seriousViolations(page: Page): Promise<string[]> {
  // Evaluated through the debugging protocol, so the page's script policy does not apply.
  await page.evaluate(axe.source);
  const violations = await page.evaluate(async () => {
    const run = (window as unknown as { axe: typeof axe }).axe.run;
    const results = await run(document, { resultTypes: ['violations'] });
    return results.violations.map((violation) => ({ id: violation.id, impact: violation.impact, nodes: violation.nodes.map((node) => node.html).join(' | ') }));
  });
  return violations.filter((violation) => violation.impact === 'serious' || violation.impact === 'critical').map((v) => `${v.id} (${v.nodes})`);
}
