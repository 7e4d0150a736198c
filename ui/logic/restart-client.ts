// Loaded on demand after a Hub update; the host never answers this call, it restarts.
import { invokeHost } from './host';

export async function relaunch(): Promise<void> {
  await invokeHost<null>('restart_hub');
}
