// Demonstration data for the page outside the host and for preview mode.
import type { InstalledProduct } from './records';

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
