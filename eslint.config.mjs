// ESLint for the page's scripts and the Node scripts of the tests and benchmarks. The tools come
// from the browser tests' lock file (tests/e2e), so they are resolved from there.
import { createRequire } from 'node:module';

const require = createRequire(new URL('./tests/e2e/package.json', import.meta.url));
const js = require('@eslint/js');
const globals = require('globals');

export default [
  { ignores: ['**/node_modules/**', 'build*/**'] },
  js.configs.recommended,
  {
    // The page's ES modules, which esbuild bundles at build time: every name a module uses is
    // its own, imported, or the browser's. The server's placeholders are declared in served.js.
    files: ['web/js/**/*.js'],
    languageOptions: {
      sourceType: 'module',
      ecmaVersion: 2022,
      globals: { ...globals.browser },
    },
    rules: {
      'no-undef': 'error',
      'no-redeclare': 'error',
      'no-unused-vars': ['error', { args: 'none', caughtErrors: 'none' }],
      eqeqeq: ['error', 'always'],
    },
  },
  {
    files: ['tests/**/*.mjs', 'bench/**/*.mjs', '*.mjs'],
    languageOptions: {
      sourceType: 'module',
      ecmaVersion: 2022,
      globals: { ...globals.node, ...globals.browser },
    },
    rules: {
      // Leaving a key out by destructuring it away is how a test builds a record without it.
      'no-unused-vars': ['error', { ignoreRestSiblings: true }],
    },
  },
];
