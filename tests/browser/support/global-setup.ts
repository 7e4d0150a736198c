import { buildPreviewPage } from './preview-page';

export default function setup(): void {
  buildPreviewPage();
}
