// WebKitGTK's own minimal browser, as Debian's WebKitGTK package ships it.
import { spawnSync } from 'node:child_process';

export function miniBrowserPath() {
  for (const pkg of ['libwebkit2gtk-4.1-0', 'libwebkitgtk-6.0-4']) {
    const listed = spawnSync('dpkg', ['-L', pkg], { encoding: 'utf8' });
    const found = (listed.stdout ?? '').split('\n').find((line) => line.endsWith('/MiniBrowser'));
    if (found) return found;
  }
  throw new Error('no MiniBrowser: scripts/setup.sh installs the WebKitGTK package that ships it');
}
