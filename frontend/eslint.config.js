import js from "@eslint/js";
import { defineConfig } from "eslint/config";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

const bridgeInvoke = {
  group: ["**/bridge"],
  importNames: ["invoke"],
  message: "Call native commands through invoke of lib/commands.ts.",
};
const commandsInvoke = {
  group: ["**/commands"],
  importNames: ["invoke"],
  message: "Send the command through a request of lib/requestScope.ts (see frontend/README.md).",
};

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
    // Only the typed invoke of commands.ts calls the bridge's untyped one,
    // and only request scopes call that: a screen sends a command through a
    // request, so that a late answer cannot land on what the user moved on to.
    files: ["src/**/*.{ts,tsx}"],
    ignores: ["src/lib/commands.ts"],
    rules: {
      "no-restricted-imports": ["error", { patterns: [bridgeInvoke, commandsInvoke] }],
    },
  },
  {
    // The request scopes themselves, and the files that still call commands
    // directly, each for its reason:
    files: [
      "src/lib/requestScope.ts",
      // The structure panels' statements (an index, a key, the options) run
      // to their end once sent: what ran is on the server. Their toast may
      // show late; the table's reload goes through the table view's scope.
      "src/query/table/designer/run.ts",
      // Runs a script for its caller and hands the answer back as it comes;
      // the caller keeps or drops it by its own request.
      "src/lib/queryRunner.ts",
      // The SQL file's import runs on to its end natively whatever the
      // screen does, and tells its end itself.
      "src/lib/sqlImportStore.ts",
      // The saved connections are the whole program's, not one screen's:
      // each change's answer goes back to the caller that asked for it,
      // which keeps or drops it by its own request (the list's reads are
      // on a scope).
      "src/lib/connectionStore.ts",
      // Opens the folder of a downloaded file: its answer changes nothing
      // shown, and a failure is only logged.
      "src/app/ToastHost.tsx",
      // Runs the sidebar menus' statements (drop, empty, ...) to their end;
      // their callers refresh the tree by connection and database, not by
      // what is shown when the answer comes.
      "src/query/sidebarMenus.ts",
    ],
    rules: {
      "no-restricted-imports": ["error", { patterns: [bridgeInvoke] }],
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
