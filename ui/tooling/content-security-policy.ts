import type { Plugin } from 'vite';
import { RELEASE_MODE } from '../logic/settings.ts';

// What the stand-in services (loopback, HTTP and HTTPS) and the dev server's reload socket
// need. A release reaches its account service only.
const LOCAL_CONNECT_SOURCES = ['https:', 'http://127.0.0.1:*', 'http://localhost:*', 'ws://127.0.0.1:*'];

/**
 * `connect-src` never names 'self': it would allow ws:// to the page's own host, and a socket
 * never reaches the window's request handler, so on Windows it would go to 127.0.0.1:80,
 * where any local program could answer as the Hub's origin. The page uses no workers, whose
 * requests the handler does not see either.
 */
export function contentSecurityPolicy(mode: string, apiUrl: string | undefined): string {
  const connect = mode === RELEASE_MODE ? [new URL(apiUrl ?? '').origin] : LOCAL_CONNECT_SOURCES;
  return [
    "default-src 'self'",
    "script-src 'self'",
    "style-src 'self' 'unsafe-inline'",
    "img-src 'self' data: blob:",
    "font-src 'self'",
    `connect-src ${connect.join(' ')}`,
    "worker-src 'none'",
    "frame-src 'none'",
    "object-src 'none'",
    "base-uri 'none'",
    "form-action 'none'",
  ].join('; ');
}

/** Puts the build mode's policy into the page's meta tag, which names `%HUB_CSP%`. */
export function contentSecurityPolicyTag(apiUrl: string | undefined): Plugin {
  let mode = '';
  return {
    name: 'halvane-content-security-policy',
    configResolved(config) {
      mode = config.mode;
    },
    transformIndexHtml: {
      order: 'pre',
      handler(html) {
        if (!html.includes('%HUB_CSP%')) throw new Error('index.html names no %HUB_CSP% for its policy');
        return html.replace('%HUB_CSP%', contentSecurityPolicy(mode, apiUrl));
      },
    },
  };
}
