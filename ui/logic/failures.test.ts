import { describe, expect, it } from 'vitest';
import { ApiRequestError, NetworkError, SERVICE_UNREACHABLE } from './account-client';
import { classifyActionFailure, classifyLibraryFailure, failureText, noOwnedProductsFailure, type ActionStage } from './failures';
import { repeatedReleaseText, SIGNATURE_REQUIRED, SIGNATURE_VERIFICATION_FAILED, VERIFICATION_KEY_REQUIRED, ManifestTrustError } from './manifest';

const repeated = { productId: 'varnel', version: '1.0.13', channel: 'stable', platform: 'windows-x64' };

describe('failureText', () => {
  it.each([
    [new Error('boom'), 'boom'],
    ['Installer not found: C:\\x.exe', 'Installer not found: C:\\x.exe'],
    [404, '404'],
    [undefined, ''],
    [null, ''],
  ])('reads %j as %j', (failure, text) => {
    expect(failureText(failure)).toBe(text);
  });
});

describe('classifyLibraryFailure', () => {
  it.each([
    ['a 401', new ApiRequestError('Token expired', 401, '/me/products'), 'expired-login', 'Session expired'],
    ['a 403', new ApiRequestError('Forbidden', 403, '/releases/manifest'), 'missing-ownership', 'No owned products'],
    ['a missing signature', new ManifestTrustError(SIGNATURE_REQUIRED), 'invalid-manifest-signature', 'Release manifest blocked'],
    ['a missing key', new ManifestTrustError(VERIFICATION_KEY_REQUIRED), 'invalid-manifest-signature', 'Release manifest blocked'],
    ['a bad signature', new ManifestTrustError(SIGNATURE_VERIFICATION_FAILED), 'invalid-manifest-signature', 'Release manifest blocked'],
    ['an untrusted manifest in capitals', 'MANIFEST not TRUSTED', 'invalid-manifest-signature', 'Release manifest blocked'],
    ['a repeated release', new ManifestTrustError(repeatedReleaseText({ releases: [repeated, repeated] })!), 'invalid-manifest-signature', 'Release manifest blocked'],
    ['"signature" without "manifest"', new Error('bad signature'), 'generic', 'Library unavailable'],
    ['a 500 that names the manifest', new ApiRequestError('manifest store down', 500, '/releases/manifest'), 'generic', 'Library unavailable'],
  ])('classifies %s', (_name, failure, kind, title) => {
    const classified = classifyLibraryFailure(failure);
    expect([classified.kind, classified.title, classified.blocksInstall]).toEqual([kind, title, true]);
  });

  it('says a repeated release blocks the manifest, not that its signature failed', () => {
    const text = repeatedReleaseText({ releases: [repeated, repeated] });
    expect(classifyLibraryFailure(new ManifestTrustError(text!)).message).toBe(
      'The release manifest lists the same release more than once, so install and update actions are blocked.',
    );
  });

  it('keeps the text of a generic failure, or says the library could not load', () => {
    const network = new NetworkError(SERVICE_UNREACHABLE, 'Failed to fetch');
    expect(classifyLibraryFailure(network)).toEqual({
      kind: 'generic',
      title: 'Library unavailable',
      message: 'The account service could not be reached. Check that this computer is online, then try again.',
      blocksInstall: true,
      offersConnectionCheck: true,
    });
    expect(classifyLibraryFailure(new Error('disk full')).offersConnectionCheck).toBeUndefined();
    expect(classifyLibraryFailure(new Error('')).message).toBe('The product library could not be loaded.');
    expect(classifyLibraryFailure(new ApiRequestError('x', 403, '/me/products'))).toEqual(noOwnedProductsFailure());
  });
});

describe('classifyActionFailure', () => {
  it.each([
    ['Checksum mismatch for varnel 1.0.13', 'launch', 'checksum-failure', 'Checksum verification failed', true],
    ['Installer platform macos-universal does not match this machine', 'download', 'unsupported-os', 'Unsupported platform', true],
    ['No trusted release is available for windows-x64', 'download', 'unsupported-os', 'Unsupported platform', true],
    ['Unsupported platform', 'download', 'unsupported-os', 'Unsupported platform', true],
    ['Too many downloads today', 'download', 'download-quota', 'Download limit reached', false],
    ['Download quota exhausted', 'launch', 'download-quota', 'Download limit reached', false],
    ['This account reached its download limit', 'download', 'download-quota', 'Download limit reached', false],
    ['Windows shell launch failed with code 5', 'launch', 'installer-launch-failure', 'Installer could not launch', false],
    ['error sending request for url (https://dl.test/x)', 'download', 'generic', 'Installer download failed', false],
  ] as const)('classifies %j at the %s stage', (text, stage: ActionStage, kind, title, blocks) => {
    const classified = classifyActionFailure(text, stage);
    expect([classified.kind, classified.title, classified.blocksInstall]).toEqual([kind, title, blocks]);
  });

  it('speaks of the current operating system and keeps generic texts', () => {
    expect(classifyActionFailure('does not match this machine', 'download').message).toBe(
      'This release is not supported on the current operating system.',
    );
    expect(classifyActionFailure(new Error('Installer launch requires the native desktop shell.'), 'download').message).toBe(
      'Installer launch requires the native desktop shell.',
    );
    expect(classifyActionFailure(undefined, 'download').message).toBe(
      'The installer could not be downloaded. Check the connection and try again.',
    );
  });
});
