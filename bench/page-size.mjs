// Page script budget: every JavaScript file of a fresh page build, compressed with Brotli at
// quality 11, against the 35 KB budget. Exits non-zero over budget.
//   node bench/page-size.mjs
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

const root = new URL('..', import.meta.url).pathname;
const outDir = join(root, 'build/page-size');
const budgetBytes = 35 * 1024;

execFileSync('npx', ['vite', 'build', '--outDir', outDir, '--logLevel', 'warn'], {
  cwd: root,
  env: { ...process.env, NODE_ENV: 'production' },
  stdio: 'inherit',
});

const assets = join(outDir, 'assets');
const files = readdirSync(assets).filter((name) => name.endsWith('.js'));
let rawTotal = 0;
let brotliTotal = 0;
for (const name of files) {
  const raw = readFileSync(join(assets, name));
  const packed = brotliCompressSync(raw, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
  rawTotal += raw.length;
  brotliTotal += packed;
  console.log(`${name.padEnd(36)} ${String(raw.length).padStart(7)} B   brotli ${String(packed).padStart(6)} B`);
}
rmSync(outDir, { recursive: true, force: true });

const kb = (bytes) => (bytes / 1024).toFixed(1);
console.log(`page JavaScript: ${files.length} files, ${kb(rawTotal)} KB, ${kb(brotliTotal)} KB after Brotli (budget ${kb(budgetBytes)} KB)`);
if (brotliTotal > budgetBytes) {
  console.error('over budget');
  process.exitCode = 1;
}
