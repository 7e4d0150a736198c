import { spawn } from 'node:child_process';

export async function startXvfb() {
  for (let n = 300 + Math.floor(Math.random() * 200); n < 700; n++) {
    const server = spawn('Xvfb', [`:${n}`, '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
    await new Promise((r) => setTimeout(r, 400));
    if (server.exitCode === null) return { display: `:${n}`, stop: () => server.kill('SIGTERM') };
  }
  throw new Error('Xvfb did not start');
}
