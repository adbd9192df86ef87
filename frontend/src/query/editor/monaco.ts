// The code editor, loaded as a chunk of its own the first time an editor is
// shown, so that the window's first paint does not wait for it. Only what an
// SQL editor uses is pulled in: the editor core with its contributions
// (suggestions, folding, find, the codicon styles) and the SQL language.
import * as monaco from "monaco-editor/editor";
import "monaco-editor/features/register.all";
import "monaco-editor/languages/definitions/sql/register";
import EditorWorker from "monaco-editor/editor/editor.worker?worker";
import { SQL_COMPLETION_KEYWORDS } from "./keywords";

// The page's policy admits scripts of its own origin only: the worker is a
// bundled file of the page, started from its address. A bootstrap from a
// blob: address (what a worker URL or the bundler's inline form would start)
// is refused by the policy.
globalThis.MonacoEnvironment = {
  getWorker: () => new EditorWorker(),
};

// Completions are registered once for the page, whatever number of editors
// comes and goes.
monaco.languages.registerCompletionItemProvider("sql", {
  provideCompletionItems: (model, position) => {
    const word = model.getWordUntilPosition(position);
    const range = {
      startLineNumber: position.lineNumber,
      endLineNumber: position.lineNumber,
      startColumn: word.startColumn,
      endColumn: word.endColumn,
    };
    return {
      suggestions: SQL_COMPLETION_KEYWORDS.map((keyword) => ({
        label: keyword,
        kind: monaco.languages.CompletionItemKind.Keyword,
        insertText: keyword,
        range,
      })),
    };
  },
});

export { monaco };
