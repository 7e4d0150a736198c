// The page build as the Hub serves it, on a loopback port. With ?report, the paint report
// script runs first in <head>, where the Hub's start-up trace puts it.
import { createServer } from 'node:http';
import { existsSync, readFileSync } from 'node:fs';
import { extname, join } from 'node:path';

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2', '.jpg': 'image/jpeg', '.svg': 'image/svg+xml' };

export function serveDist(dist, reportScript) {
  const server = createServer((request, response) => {
    const url = new URL(request.url, 'http://x');
    let path = decodeURIComponent(url.pathname);
    if (path === '/' || !existsSync(join(dist, path)) || path.includes('..')) path = '/index.html';
    response.writeHead(200, { 'Content-Type': types[extname(path)] ?? 'application/octet-stream' });
    let body = readFileSync(join(dist, path));
    if (path === '/index.html' && url.searchParams.has('report')) {
      body = body.toString().replace('<head>', `<head><script>${readFileSync(reportScript, 'utf8')}</script>`);
    }
    response.end(body);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}
