import type { Plugin } from 'vite';

// Without a preload the fonts are requested only once the stylesheet is parsed, so the first
// frame is laid out and rastered with the fallback faces and then again after the swap.
export function preloadFonts(): Plugin {
  let base = '/';
  return {
    name: 'halvane-preload-fonts',
    apply: 'build',
    configResolved(config) {
      base = config.base;
    },
    transformIndexHtml: {
      order: 'post',
      handler(_html, context) {
        const fonts = Object.keys(context.bundle ?? {}).filter((file) => file.endsWith('.woff2')).sort();
        return fonts.map((file) => ({
          tag: 'link',
          attrs: { rel: 'preload', href: `${base}${file}`, as: 'font', type: 'font/woff2', crossorigin: '' },
          injectTo: 'head' as const,
        }));
      },
    },
  };
}
