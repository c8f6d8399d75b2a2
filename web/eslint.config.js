// Lint rules of the front end: the recommended JavaScript, TypeScript and
// Vue rules; formatting is Prettier's alone, so its rules are switched off.
import js from '@eslint/js';
import prettier from 'eslint-config-prettier';
import vue from 'eslint-plugin-vue';
import tseslint from 'typescript-eslint';

export default tseslint.config(
  { ignores: ['dist/', 'node_modules/'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  ...vue.configs['flat/recommended'],
  {
    files: ['**/*.vue'],
    languageOptions: { parserOptions: { parser: tseslint.parser } },
  },
  {
    rules: {
      // TypeScript itself knows the page's and Node's globals.
      'no-undef': 'off',
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
    },
  },
  {
    // A row edits its task in place: the task is an object of the shared
    // workspace state, which then queues the write.
    files: ['src/board/TaskItem.vue'],
    rules: { 'vue/no-mutating-props': 'off' },
  },
  prettier,
);
