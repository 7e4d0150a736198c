// The page's only way to the native host. Every wrapper decides afresh whether the host's
// bridge object is present, so the same page runs inside the Hub and in a plain browser.
import { Channel, type ChannelReceiver, type ChannelRegistry } from './channel';
import type { DownloadProgressEvent } from './download-progress';
import { demoInstalledProducts } from './preview';
import type { DownloadedInstaller, InstalledProduct, Product, ProductRelease, RunningPluginHost } from './records';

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

/**
 * Makes a call that reports on a new channel. The receiver goes when the call settles: a call
 * refused before the host ever used the channel sends no end marker.
 */
export async function withChannel<T, R>(receiver: ChannelReceiver<T>, call: (channel: Channel<T>) => Promise<R>): Promise<R> {
  const channel = createChannel(receiver);
  try {
    return await call(channel);
  } finally {
    channel.close();
  }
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

export interface DownloadOptions {
  /** A handle from `newDownloadHandle`, through which the download can be cancelled. */
  rid?: number;
  onProgress?: ChannelReceiver<DownloadProgressEvent>;
  /** A folder handle chosen for a bundle: the verified installer goes into that bundle instead. */
  bundle?: number;
}

export async function downloadInstaller(
  release: ProductRelease,
  downloadUrl?: string | null,
  options: DownloadOptions = {},
): Promise<DownloadedInstaller> {
  if (!isDesktopHost()) throw new Error(NATIVE_SHELL_REQUIRED);
  const args: Record<string, unknown> = { release, downloadUrl: downloadUrl ?? null };
  if (options.rid !== undefined) args.rid = options.rid;
  if (options.bundle !== undefined) args.bundle = options.bundle;
  if (!options.onProgress) return invokeHost<DownloadedInstaller>('download_installer', args);
  return withChannel(options.onProgress, (onProgress) => invokeHost<DownloadedInstaller>('download_installer', { ...args, onProgress }));
}

/** A handle that a later `cancelDownload` names; released with `closeHandle`. */
export function newDownloadHandle(): Promise<number> {
  return invokeHost<number>('new_download_handle');
}

/** Ends the download that holds the handle with "Download cancelled". */
export async function cancelDownload(rid: number): Promise<void> {
  await invokeHost<null>('cancel_download', { rid });
}

export async function closeHandle(rid: number): Promise<void> {
  await invokeHost<null>('close_handle', { rid });
}

/**
 * The running programs that may have a product loaded: with `installedPaths` (the product's
 * installed bundles as the scan found them) the host also finds programs that have those files
 * loaded, whatever their names; the known hosts by name in any case. The check only spares
 * the user a failing installer, so it never blocks one: outside the host, on an older host
 * without the command, or when the host cannot list processes, nothing is running.
 */
export async function runningPluginHosts(installedPaths: readonly string[] = []): Promise<RunningPluginHost[]> {
  if (!isDesktopHost()) return [];
  try {
    const answer = await invokeHost<unknown>('running_plugin_hosts', installedPaths.length > 0 ? { paths: [...installedPaths] } : {});
    return Array.isArray(answer) ? answer.filter(isRunningPluginHost) : [];
  } catch {
    return [];
  }
}

function isRunningPluginHost(value: unknown): value is RunningPluginHost {
  const host = value as Partial<RunningPluginHost> | null;
  return typeof host?.executable === 'string' && typeof host.name === 'string';
}

/**
 * With `wait`, answers only once the installer has ended, with its exit code; an older host
 * answers null then too. Without `wait` the answer is null.
 */
export async function launchInstaller(path: string, options: { wait?: boolean } = {}): Promise<number | null> {
  if (!isDesktopHost()) throw new Error(NATIVE_SHELL_REQUIRED);
  const answer = await invokeHost<unknown>('launch_installer', options.wait ? { path, wait: true } : { path });
  return typeof answer === 'number' ? answer : null;
}

export async function openExternalUrl(url: string): Promise<void> {
  if (isDesktopHost()) {
    await invokeHost<null>('open_external_url', { url });
    return;
  }
  window.open(url, '_blank', 'noopener,noreferrer');
}
