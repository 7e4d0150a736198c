// Debian's Chromium as every suite starts it: a profile of its own, and none of the browser's
// own traffic (updates, sync, first-run pages) beside what the test does.
export const chromiumPath = '/usr/bin/chromium';
export const chromiumArgs = [
  '--no-sandbox',
  '--disable-gpu',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];
