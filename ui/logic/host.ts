// The page's only way to the native host. Every wrapper decides afresh whether the host's
// bridge object is present, so the same page runs inside the Hub and in a plain browser.
import { Channel, type ChannelReceiver, type ChannelRegistry } from './channel';
import { demoInstalledProducts } from './preview';
import type { DownloadedInstaller, InstalledProduct, Product, ProductRelease } from './records';

export const BRIDGE_NAME = '__HALVANE_HUB__';

export interface HostBridge extends ChannelRegistry {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
}

export const NATIVE_SHELL_REQUIRED = 'Installer launch requires the native desktop shell.';

function bridge(): HostBridge | undefined {
  if (typeof window === 'undefined') return undefined;
  return (window as unknown as Record<string, HostBridge | undefined>)[BRIDGE_NAME];
}

export function isDesktopHost(): boolean {
  return bridge() !== undefined;
}

/** Rejects with the host's bare error text, as the host sends it. */
export function invokeHost<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const host = bridge();
  if (!host) return Promise.reject(new Error(`host command ${name} needs the desktop host`));
  return host.invoke(name, args) as Promise<T>;
}

export function createChannel<T>(receiver: ChannelReceiver<T>): Channel<T> {
  const host = bridge();
  if (!host) throw new Error('progress channels need the desktop host');
  return new Channel<T>(host, receiver);
}

export async function getPlatform(): Promise<string> {
  if (isDesktopHost()) return invokeHost<string>('get_platform');
  const platform = typeof navigator === 'undefined' ? '' : navigator.platform;
  return platform.toLowerCase().includes('mac') ? 'macos-universal' : 'windows-x64';
}

export async function getAppVersion(): Promise<string> {
  if (isDesktopHost()) return invokeHost<string>('get_app_version');
  return 'dev';
}

export async function scanInstalledProducts(products: Product[]): Promise<InstalledProduct[]> {
  if (isDesktopHost()) return invokeHost<InstalledProduct[]>('scan_installed_products', { products });
  return products.map(
    (product) =>
      demoInstalledProducts.find((entry) => entry.productId === product.id) ?? {
        productId: product.id,
        installed: false,
        problems: [],
      },
  );
}

export async function downloadInstaller(
  release: ProductRelease,
  downloadUrl?: string | null,
): Promise<DownloadedInstaller> {
  if (!isDesktopHost()) throw new Error(NATIVE_SHELL_REQUIRED);
  return invokeHost<DownloadedInstaller>('download_installer', { release, downloadUrl: downloadUrl ?? null });
}

export async function launchInstaller(path: string): Promise<void> {
  if (!isDesktopHost()) throw new Error(NATIVE_SHELL_REQUIRED);
  await invokeHost<null>('launch_installer', { path });
}

export async function openExternalUrl(url: string): Promise<void> {
  if (isDesktopHost()) {
    await invokeHost<null>('open_external_url', { url });
    return;
  }
  window.open(url, '_blank', 'noopener,noreferrer');
}
