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
    // The page's scripts are joined into one classic script at build time: a name defined in
    // one file is used in others, so only each file's own locals can be checked for use.
    files: ['web/js/**/*.js'],
    languageOptions: {
      sourceType: 'script',
      ecmaVersion: 2022,
      globals: {
        ...globals.browser,
        __DATAPATH__: 'readonly',
        __CORRUPT__: 'readonly',
        __VERSION__: 'readonly',
      },
    },
    rules: {
      'no-undef': 'off',
      'no-unused-vars': ['error', { vars: 'local', args: 'none', caughtErrors: 'none' }],
      'no-redeclare': 'off',
      eqeqeq: ['error', 'always'],
    },
  },
  {
    // Pure logic already written as an ES module, self-contained: every name is its own or imported.
    files: ['web/js/repeat.js'],
    languageOptions: { sourceType: 'module' },
    rules: {
      'no-undef': 'error',
      'no-unused-vars': 'error',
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
