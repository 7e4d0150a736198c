// The page as the browser tests see it: built in preview mode, served from a local HTTP
// server, shown in Debian's Chromium with a fresh profile.
import { execFileSync } from 'node:child_process';
import { generateKeyPairSync } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { chromium, type BrowserContext } from 'playwright-core';
import { chromiumArgs, chromiumPath } from '../../support/chromium';

export const repoRoot = new URL('../../..', import.meta.url).pathname.replace(/\/$/, '');
export const previewDir = join(repoRoot, 'build/page-preview');
/** The private half of the release key this run's page trusts, made for the run: tests sign bundles with it. */
export const previewManifestKeyFile = join(repoRoot, 'build/page-preview-manifest-key.pem');

/**
 * Builds once per run; `.env.preview` gives the build its settings. A mode other than
 * production would otherwise make a development build, with the password fallback on.
 */
export function buildPreviewPage(): void {
  const { publicKey, privateKey } = generateKeyPairSync('rsa', {
    modulusLength: 2048,
    publicKeyEncoding: { type: 'spki', format: 'pem' },
    privateKeyEncoding: { type: 'pkcs8', format: 'pem' },
  });
  mkdirSync(join(repoRoot, 'build'), { recursive: true });
  writeFileSync(previewManifestKeyFile, privateKey, { mode: 0o600 });
  execFileSync('npx', ['vite', 'build', '--mode', 'preview', '--outDir', previewDir, '--logLevel', 'warn'], {
    cwd: repoRoot,
    env: { ...process.env, NODE_ENV: 'production', SOFTWARE_CENTER_MANIFEST_PUBLIC_KEY_PEM: publicKey, SOFTWARE_CENTER_MANIFEST_KEY_ID: 'production' },
    stdio: 'inherit',
  });
}

const MEDIA_TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.woff2': 'font/woff2',
  '.jpg': 'image/jpeg',
  '.txt': 'text/plain; charset=utf-8',
};

export interface PageServer {
  url: string;
  close: () => Promise<void>;
}

/** Serves the built files; any other path gets index.html, as the host does. */
export async function servePreviewPage(): Promise<PageServer> {
  const server: Server = createServer((request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url ?? '/', 'http://x').pathname));
    let file = join(previewDir, path);
    if (!file.startsWith(previewDir) || !statSync(file, { throwIfNoEntry: false })?.isFile()) {
      file = join(previewDir, 'index.html');
    }
    response.writeHead(200, { 'Content-Type': MEDIA_TYPES[extname(file)] ?? 'application/octet-stream' });
    response.end(readFileSync(file));
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const address = server.address();
  const port = typeof address === 'object' && address ? address.port : 0;
  return {
    url: `http://127.0.0.1:${port}/`,
    close: () => new Promise<void>((resolve) => server.close(() => resolve())),
  };
}

export interface Browser {
  context: BrowserContext;
  close: () => Promise<void>;
}

export async function launchChromium(): Promise<Browser> {
  const profile = mkdtempSync(join(tmpdir(), 'hub-page-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    args: chromiumArgs,
    viewport: { width: 1120, height: 720 },
    acceptDownloads: true,
  });
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
