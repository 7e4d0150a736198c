// The Hub's own update, as the host offers it. Loaded on demand: most sessions never need it.
import { invokeHost, withChannel } from './host';

export interface UpdateCheckOptions {
  timeout?: number;
  headers?: Record<string, string>;
  proxy?: string;
  target?: string;
  allowDowngrades?: boolean;
}

export interface DownloadOptions {
  timeout?: number;
  headers?: Record<string, string>;
}

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

interface OfferAnswer {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
  rawJson: unknown;
  /** A packaged copy (a Debian package): the package manager installs the update, not the Hub. */
  packageManager?: boolean;
}

export class UpdateOffer {
  readonly rid: number;
  readonly currentVersion: string;
  readonly version: string;
  readonly date: string | null;
  readonly body: string | null;
  readonly rawJson: unknown;
  readonly packageManager: boolean;

  constructor(answer: OfferAnswer) {
    this.rid = answer.rid;
    this.currentVersion = answer.currentVersion;
    this.version = answer.version;
    this.date = answer.date;
    this.body = answer.body;
    this.rawJson = answer.rawJson;
    this.packageManager = answer.packageManager === true;
  }

  async downloadAndInstall(onEvent?: (event: DownloadEvent) => void, options: DownloadOptions = {}): Promise<void> {
    await withChannel<DownloadEvent, null>(
      (event) => onEvent?.(event),
      (channel) => invokeHost<null>('hub_update_download_and_install', { rid: this.rid, onEvent: channel, ...withHeaderPairs(options) }),
    );
  }
}

function withHeaderPairs<T extends { headers?: Record<string, string> }>(options: T) {
  const { headers, ...rest } = options;
  return headers ? { ...rest, headers: Object.entries(headers) } : rest;
}

export async function check(options: UpdateCheckOptions = {}): Promise<UpdateOffer | null> {
  const answer = await invokeHost<OfferAnswer | null>('hub_update_check', withHeaderPairs(options));
  return answer ? new UpdateOffer(answer) : null;
}
