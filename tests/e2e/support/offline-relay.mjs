// Runs inside a network namespace without any network: starts WebKitWebDriver there (and so the
// Hub it opens) and hands each connection that arrives on a unix socket, which the test outside
// the namespace can reach through the file system, to the driver's port on this loopback.
import { spawn } from 'node:child_process';
import process from 'node:process';
import { createConnection, createServer } from 'node:net';

const [socketPath, port, driverPath] = process.argv.slice(2);
const driver = spawn(driverPath, [`--port=${port}`], { stdio: 'inherit' });
driver.on('exit', (code) => process.exit(code ?? 1));

createServer((client) => {
  const upstream = createConnection({ host: '127.0.0.1', port: Number(port) });
  client.pipe(upstream).pipe(client);
  upstream.on('error', () => client.destroy());
  client.on('error', () => upstream.destroy());
}).listen(socketPath);
