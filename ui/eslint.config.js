import js from "@eslint/js";
import globals from "globals";
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

export default tseslint.config(
  {
    ignores: [
      "dist",
      "node_modules",
      "test-results",
      "playwright-report",
      "e2e/.harness-dist",
      "e2e/.app-dist",
    ],
  },
  {
    extends: [js.configs.recommended, ...tseslint.configs.recommended],
    files: ["**/*.{ts,tsx}"],
    languageOptions: {
      ecmaVersion: 2022,
      globals: { ...globals.browser, ...globals.node },
    },
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "warn",
      "@typescript-eslint/consistent-type-imports": "error",
      "@typescript-eslint/no-unused-vars": [
        "error",
        { argsIgnorePattern: "^_" },
      ],
    },
  },
  {
    // Only the IPC module knows how calls travel; screens import its public surface.
    files: ["**/*.{ts,tsx}"],
    ignores: ["lib/ipc.ts", "lib/ipc.test.ts"],
    rules: {
      "no-restricted-imports": [
        "error",
        {
          patterns: [
            {
              group: ["**/ipc/*", "**/ipcTransport*"],
              message:
                "Use invoke and Channel from lib/ipc; the transport is private to it.",
            },
          ],
        },
      ],
      "no-restricted-syntax": [
        "error",
        {
          selector: "Literal[value=/^nebrix-ipc:|\\/ipc\\/|\\/plugin\\//]",
          message: "Only lib/ipc knows the transport URLs.",
        },
        {
          selector: "Identifier[name='__nebrixChannel']",
          message: "Channel delivery is private to lib/ipc.",
        },
      ],
    },
  },
);
