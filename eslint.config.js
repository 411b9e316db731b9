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
      // The same 120 columns as the native code; long texts stay whole so they can be searched for.
      'max-len': [
        'error',
        { code: 120, ignoreStrings: true, ignoreTemplateLiterals: true, ignoreRegExpLiterals: true, ignoreUrls: true },
      ],
    },
  },
  { files: ['src/**/*.js'], languageOptions: { globals: globals.browser } },
  { files: ['tests/**/*.{js,mjs}', 'eslint.config.js'], languageOptions: { globals: globals.node } },
  // The page tests hand functions to the browser to run there.
  { files: ['tests/pages/**/*.js'], languageOptions: { globals: { ...globals.node, ...globals.browser } } },
];
