// Demonstration data for the page outside the host and for preview mode: a catalogue that
// stands in for the release manifest, the demo account's products and a demo scan.
import type { ManifestProduct, ManifestRelease, ReleaseManifest } from './manifest';
import type { OwnedProduct, Session } from './page-records';
import type { InstalledProduct } from './records';

/**
 * The access token of every preview session. The account service issues opaque tokens in
 * the base64url alphabet; the colon keeps this one outside it, so no real token can equal it.
 */
export const PREVIEW_ACCESS_TOKEN = 'preview:halvane-demo-session';
export const PREVIEW_DISPLAY_NAME = 'Demo User';

export function previewSession(email: string): Session {
  return { accessToken: PREVIEW_ACCESS_TOKEN, email, displayName: PREVIEW_DISPLAY_NAME };
}

/** The stand-in download host of the local services (devservices), which serves these installers. */
export const PREVIEW_DOWNLOAD_BASE = 'https://127.0.0.1:8443/downloads';

/**
 * SHA-256 of the installers the stand-in download host serves at the catalogue's addresses.
 * The stand-in builds them reproducibly from its fixtures (devservices/src/installers.cpp);
 * `halvane-devservices --print-digests` prints these values, and
 * `devservices-agreement.test.ts` downloads the served files and compares.
 */
export const PREVIEW_INSTALLER_SHA256 = {
  varnel: '2b624dd5ca08c721c764bd9614891f7376d9a50cf91776669125d0f54395e7db',
  quillo: 'b0e7c7703227aa3a61c0fdc8b6f0586e4de0d1ff3cced17c875689f7db33c6be',
} as const;

function catalogueProduct(id: string, name: string, type: string, accent: string, tagline: string): ManifestProduct {
  const bundleName = `${name}.vst3`;
  return {
    id,
    name,
    type,
    tagline,
    accent,
    formats: ['VST3', 'AU', 'Standalone'],
    installTargets: [
      {
        platform: 'windows-x64',
        bundleName,
        installerKind: 'exe',
        formats: id === 'brevik' ? ['VST3'] : ['VST3', 'Standalone'],
        windowsVst3Path: `C:\\Program Files\\Common Files\\VST3\\${bundleName}`,
      },
      {
        platform: 'macos-universal',
        bundleName,
        installerKind: 'pkg',
        formats: ['VST3', 'AU', 'Standalone'],
        macosVst3Path: `/Library/Audio/Plug-Ins/VST3/${bundleName}`,
        macosAuPath: `/Library/Audio/Plug-Ins/Components/${name}.component`,
      },
    ],
  };
}

function stableWindowsRelease(
  productId: keyof typeof PREVIEW_INSTALLER_SHA256,
  path: string,
  version: string,
  sizeBytes: number,
  sizeLabel: string,
  notes: string[],
): ManifestRelease {
  return {
    productId,
    version,
    channel: 'stable',
    platform: 'windows-x64',
    url: `${PREVIEW_DOWNLOAD_BASE}${path}`,
    sha256: PREVIEW_INSTALLER_SHA256[productId],
    sizeBytes,
    sizeLabel,
    releaseDate: '2026-05-12',
    minOs: 'Windows 10',
    installerKind: 'exe',
    notes,
  };
}

/** Never signed and never verified: its source is always "preview". */
export const previewCatalogue: ReleaseManifest = {
  schemaVersion: 1,
  generatedAt: '2026-05-22T09:45:45.906Z',
  products: [
    catalogueProduct('varnel', 'Varnel', 'Audio Effect', '#d6a743', 'Tape-coloured saturation that glues a mix together'),
    catalogueProduct('quillo', 'Quillo', 'Audio Effect', '#47b7a8', 'A soft-touch de-esser for voices and strings'),
    catalogueProduct('brevik', 'Brevik', 'Analyzer', '#7c9ee6', 'Loudness and spectrum metering at a glance'),
    catalogueProduct('tamsen', 'Tamsen', 'Audio Effect', '#df755d', 'Wide modulated reverb for slow, open spaces'),
  ],
  releases: [
    stableWindowsRelease('varnel', '/varnel/Varnel_v1.0.13_setup.exe', '1.0.13', 28077008, '26.8 MB', [
      'Stable Windows release package.',
      'Installs VST3 and factory content through the product installer.',
    ]),
    stableWindowsRelease('quillo', '/quillo/Quillo_v1.0.1_setup.exe', '1.0.1', 4372912, '4.17 MB', [
      'Stable Windows release package.',
    ]),
  ],
};

const OWNED_SINCE: Record<string, string> = { varnel: '2026-04-05', quillo: '2026-05-12', brevik: '2026-03-09' };

export const demoProducts: OwnedProduct[] = previewCatalogue.products.slice(0, 3).map((product) => ({
  ...product,
  ownedSince: OWNED_SINCE[product.id] ?? '',
}));

export const demoInstalledProducts: InstalledProduct[] = [
  {
    productId: 'varnel',
    installed: true,
    version: '1.0.9',
    path: 'C:\\Program Files\\Common Files\\VST3\\Varnel.vst3',
    format: 'VST3',
    problems: [],
  },
  { productId: 'quillo', installed: false, problems: [] },
  {
    productId: 'brevik',
    installed: true,
    version: '1.0.0',
    path: 'C:\\Program Files\\Common Files\\VST3\\Brevik.vst3',
    format: 'VST3',
    problems: [],
  },
];
