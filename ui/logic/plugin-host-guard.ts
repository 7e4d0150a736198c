// Before an installer starts: a program that loads plug-ins (a DAW) may have the product's
// plug-in loaded, and an installer that replaces it then fails or needs a restart.
//
//   launching --no host runs--> the installer starts
//   launching --a host runs--> waiting ("Close {host} before installing {product}: …")
//     waiting --checkPluginHostsAgain--> asks the host again (none: the installer starts)
//     waiting --installAnyway--> the installer starts
//     waiting --a cancel of the install or the queue--> nothing starts
import { batch } from '@preact/signals-core';
import { runningPluginHosts } from './host';
import type { PluginHostDecision } from './page-records';
import type { RunningPluginHost } from './records';
import type { AppState } from './state';

function listed(names: string[]): string {
  if (names.length <= 1) return names.join('');
  return `${names.slice(0, -1).join(', ')} and ${names[names.length - 1]}`;
}

/** "Close Ableton Live before installing Varnel: it may have Varnel loaded" */
export function pluginHostText(hosts: readonly RunningPluginHost[], productName: string): string {
  const names = [...new Set(hosts.map((host) => host.name))];
  const it = names.length === 1 ? 'it' : 'they';
  return `Close ${listed(names)} before installing ${productName}: ${it} may have ${productName} loaded`;
}

/**
 * Resolves once no host runs or the user decides; 'cancelled' when nothing may start.
 * `installedPath`: where the scan found the product, so that a program with it loaded is found
 * under any name.
 */
export async function waitForPluginHosts(
  state: AppState,
  product: { id: string; name: string },
  installedPath?: string | null,
): Promise<'go' | 'cancelled'> {
  try {
    for (;;) {
      const hosts = await runningPluginHosts(installedPath ? [installedPath] : []);
      if (hosts.length === 0) return 'go';
      const text = pluginHostText(hosts, product.name);
      const decision = await new Promise<PluginHostDecision>((resolve) => {
        state.pluginHostDecide = resolve;
        batch(() => {
          state.pluginHostPrompt.value = { productId: product.id, hosts, text };
          state.statusMessage.value = text;
        });
      });
      if (decision === 'install-anyway') return 'go';
      if (decision === 'cancel') return 'cancelled';
    }
  } finally {
    state.pluginHostDecide = null;
    state.pluginHostPrompt.value = null;
  }
}

export function checkPluginHostsAgain(state: AppState): void {
  state.pluginHostDecide?.('check-again');
}

export function installAnyway(state: AppState): void {
  state.pluginHostDecide?.('install-anyway');
}

/** The install or queue was cancelled while it waited for a host to close. */
export function stopWaitingForPluginHosts(state: AppState): void {
  state.pluginHostDecide?.('cancel');
}
