// Hands a file to the web view as a download; the host decides where it is stored.
import type { SupportLogFile } from '../logic/support-log';

export function offerFileDownload(file: SupportLogFile): void {
  const url = URL.createObjectURL(new Blob([file.text], { type: file.type }));
  const link = document.createElement('a');
  link.href = url;
  link.download = file.name;
  link.click();
  // The download has taken its own reference; the page needs the handle no longer.
  URL.revokeObjectURL(url);
}
