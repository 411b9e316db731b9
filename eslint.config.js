import js from '@eslint/js';
import globals from 'globals';

export default [
  { ignores: ['node_modules/', 'build/', 'build-*/'] },
  js.configs.recommended,
  {
    rules: {
      // A rest sibling drops the keys it names on purpose.
      'no-unused-vars': ['error', { ignoreRestSiblings: true }],
      'prefer-const': 'error',
      eqeqeq: 'error',
    },
  },
  { files: ['src/**/*.js'], languageOptions: { globals: globals.browser } },
  { files: ['tests/**/*.{js,mjs}', 'eslint.config.js'], languageOptions: { globals: globals.node } },
  // The page tests hand functions to the browser to run there.
  { files: ['tests/pages/**/*.js'], languageOptions: { globals: { ...globals.node, ...globals.browser } } },
];
