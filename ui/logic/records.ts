// Records exchanged with the host's product commands. The page sends whole manifest
// records; the host reads only these members and skips the rest.

export interface ProductInstallTarget {
  platform: string;
  bundleName: string;
  formats: string[];
  windowsVst3Path?: string | null;
  macosVst3Path?: string | null;
  macosAuPath?: string | null;
  installerKind?: string;
}

export interface Product {
  id: string;
  installTargets: ProductInstallTarget[];
}

export interface ProductRelease {
  productId: string;
  version: string;
  platform: string;
  url: string;
  sha256: string;
  installerKind: string;
}

export interface InstalledProduct {
  productId: string;
  installed: boolean;
  version?: string | null;
  path?: string | null;
  format?: string | null;
  problems: string[];
}

export interface DownloadedInstaller {
  path: string;
  sha256: string;
  sizeBytes: number;
  /** Set when the installer went into a bundle: its place there, "installers/<name>". */
  file?: string;
}

/** A running program that may have a product loaded, as `running_plugin_hosts` answers. */
export interface RunningPluginHost {
  executable: string;
  name: string;
}
