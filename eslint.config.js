import js from '@eslint/js';
import tseslint from 'typescript-eslint';

export default tseslint.config(
  { ignores: ['dist', 'build', 'node_modules'] },
  js.configs.recommended,
  {
    // Benchmarks and the Windows transcript checker are plain Node scripts.
    files: ['bench/**/*.mjs', 'tests/windows/**/*.mjs'],
    languageOptions: {
      globals: { process: 'readonly', console: 'readonly', URL: 'readonly', fetch: 'readonly', setTimeout: 'readonly', clearTimeout: 'readonly', Buffer: 'readonly' },
    },
  },
  {
    // Runs inside the measured page.
    files: ['bench/lib/paint-report.js', 'bench/lib/library-report.js'],
    languageOptions: {
      globals: {
        performance: 'readonly',
        PerformanceObserver: 'readonly',
        MutationObserver: 'readonly',
        requestAnimationFrame: 'readonly',
        document: 'readonly',
        URL: 'readonly',
        console: 'readonly',
      },
    },
  },
  ...tseslint.configs.recommended,
  {
    // ui/logic holds state and behaviour only; it must run without a DOM renderer,
    // so it may not reach the view library or the views.
    files: ['ui/logic/**/*.ts'],
    rules: {
      'no-restricted-imports': [
        'error',
        {
          patterns: [
            { group: ['preact', 'preact/*', '@preact/preset-vite', 'lucide-preact'], message: 'ui/logic stays free of the view library.' },
            { group: ['**/views/**', '../views', '../views/*'], message: 'ui/logic may not import views.' },
          ],
        },
      ],
    },
  },
);
