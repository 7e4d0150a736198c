// Test-only settings: the shipped rules with the stand-in account service address.
import { readPageSettings, type PageSettings, type SettingsTable } from '../settings';
import { BASE_URL } from './fake-fetch';

export function testSettings(preview: boolean, extra: SettingsTable = {}): PageSettings {
  return readPageSettings({
    PROD: true,
    DEV: false,
    SOFTWARE_CENTER_API_URL: BASE_URL,
    SOFTWARE_CENTER_ALLOW_PREVIEW_MODE: String(preview),
    SOFTWARE_CENTER_PREVIEW_EMAIL: 'demo@halvane.test',
    SOFTWARE_CENTER_PREVIEW_PASSWORD: 'halvane-demo',
    SOFTWARE_CENTER_REQUIRE_SIGNED_MANIFEST: 'true',
    SOFTWARE_CENTER_ALLOW_UNSIGNED_REMOTE_MANIFEST: 'false',
    ...extra,
  });
}
