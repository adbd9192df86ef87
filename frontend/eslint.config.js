import js from "@eslint/js";
import { defineConfig } from "eslint/config";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

export default defineConfig(
  { ignores: ["dist/", "tests/screenshots/"] },
  js.configs.recommended,
  tseslint.configs.recommendedTypeChecked,
  {
    languageOptions: {
      parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname },
    },
  },
  {
    files: ["src/**/*.{ts,tsx}"],
    extends: [reactHooks.configs.flat.recommended],
  },
  {
    // Only the typed invoke of commands.ts calls the bridge's untyped one.
    files: ["src/**/*.{ts,tsx}"],
    ignores: ["src/lib/commands.ts"],
    rules: {
      "no-restricted-imports": [
        "error",
        {
          patterns: [
            {
              group: ["**/bridge"],
              importNames: ["invoke"],
              message: "Call native commands through invoke of lib/commands.ts.",
            },
          ],
        },
      ],
    },
  },
  {
    // The shell's bridge rejects a call with the native message as a plain
    // string, and the screens show that text unchanged; the bridge, the
    // request scopes that pass its rejections on and the unit tests'
    // stand-ins for it reject the same way.
    files: ["src/lib/bridge.ts", "src/lib/requestScope.ts", "tests/unit/**/*.ts"],
    rules: { "@typescript-eslint/prefer-promise-reject-errors": "off" },
  },
  {
    // Node scripts and the browser tests (whose page callbacks run in the
    // browser); they are not part of the TypeScript project.
    files: ["**/*.{js,mjs}"],
    extends: [tseslint.configs.disableTypeChecked],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
);
