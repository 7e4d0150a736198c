// Every failure the page shows is classified into a Failure. Classification goes by the
// words a failure's text contains, so host and service texts keep those words.
import { ApiRequestError, NetworkError } from './account-client';
import { NATIVE_SHELL_REQUIRED } from './host';
import type { Failure } from './page-records';
import { unsupportedPlatformFailure } from './product-status';

export type ActionStage = 'download' | 'launch';

/** An error's message; a host refusal arrives as a bare text and is taken as it stands. */
export function failureText(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  if (failure === undefined || failure === null) return '';
  return String(failure);
}

export function noOwnedProductsFailure(): Failure {
  return {
    kind: 'missing-ownership',
    title: 'No owned products',
    message:
      'This account has no products available yet. Ownership has to be assigned in the account system before anything can be installed.',
    blocksInstall: true,
  };
}

const containsAny = (text: string, words: readonly string[]) => words.some((word) => text.includes(word));

export function classifyLibraryFailure(failure: unknown): Failure {
  if (failure instanceof ApiRequestError && failure.status === 401) {
    return {
      kind: 'expired-login',
      title: 'Session expired',
      message: 'Please sign in again so that the products this account owns can be refreshed.',
      blocksInstall: true,
    };
  }
  if (failure instanceof ApiRequestError && failure.status === 403) return noOwnedProductsFailure();
  const text = failureText(failure);
  const lower = text.toLowerCase();
  if (lower.includes('manifest') && containsAny(lower, ['signature', 'trusted', 'verification key'])) {
    return {
      kind: 'invalid-manifest-signature',
      title: 'Release manifest blocked',
      message: 'The release manifest signature could not be verified, so install and update actions are blocked.',
      blocksInstall: true,
    };
  }
  if (lower.includes('manifest') && lower.includes('more than once')) {
    return {
      kind: 'invalid-manifest-signature',
      title: 'Release manifest blocked',
      message: 'The release manifest lists the same release more than once, so install and update actions are blocked.',
      blocksInstall: true,
    };
  }
  return {
    kind: 'generic',
    title: 'Library unavailable',
    message: text || 'The product library could not be loaded.',
    blocksInstall: true,
    ...(failure instanceof NetworkError ? { offersConnectionCheck: true } : {}),
  };
}

/** The Linux host's own text begins so; the rest names this distribution's install command. */
export const WINE_NEEDED = 'Wine is needed to install Windows plug-ins on Linux';

export function wineMissingFailure(text: string): Failure {
  return { kind: 'wine-missing', title: 'Wine is needed', message: text, blocksInstall: false };
}

export function classifyActionFailure(failure: unknown, stage: ActionStage): Failure {
  const text = failureText(failure);
  const lower = text.toLowerCase();
  if (text.startsWith(WINE_NEEDED)) return wineMissingFailure(text);
  if (lower.includes('checksum')) {
    return {
      kind: 'checksum-failure',
      title: 'Checksum verification failed',
      message: 'The downloaded installer did not match the trusted release manifest and was not launched.',
      blocksInstall: true,
    };
  }
  if (containsAny(lower, ['unsupported platform', 'does not match this machine', 'no trusted release is available'])) {
    return unsupportedPlatformFailure();
  }
  if (containsAny(lower, ['download limit', 'download quota', 'too many downloads'])) {
    return {
      kind: 'download-quota',
      title: 'Download limit reached',
      message: 'This account reached the download limit for now. Try again later or contact support if this blocks a normal install.',
      blocksInstall: false,
    };
  }
  if (stage === 'launch') {
    return {
      kind: 'installer-launch-failure',
      title: 'Installer could not launch',
      message: 'The installer was downloaded, but the operating system did not launch it. Try again or open the downloaded file manually.',
      blocksInstall: false,
    };
  }
  // Unless the account service answered, or nothing could be asked, the network may be what
  // stands in the way.
  const offersCheck = !(failure instanceof ApiRequestError) && text !== NATIVE_SHELL_REQUIRED;
  return {
    kind: 'generic',
    title: 'Installer download failed',
    message: text || 'The installer could not be downloaded. Check the connection and try again.',
    blocksInstall: false,
    ...(offersCheck ? { offersConnectionCheck: true } : {}),
  };
}
