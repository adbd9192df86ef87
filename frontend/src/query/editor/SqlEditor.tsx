import { useEffect, useEffectEvent, useRef, useState } from "react";
import { Loader2 } from "lucide-react";
import type * as Monaco from "monaco-editor/editor";

type MonacoApi = typeof Monaco;

/** The JetBrains Mono face the page bundles, by the name its package gives it. */
const BUNDLED_MONO = "'JetBrains Mono Variable'";

// The editor's code comes as a chunk of its own, asked for by the first
// editor shown and shared by every later one. The editor measures its font
// when it starts, so the bundled face is loaded first; otherwise it would
// keep the fallback's metrics.
let loading: Promise<MonacoApi> | null = null;
function load_monaco(): Promise<MonacoApi> {
  loading ??= Promise.all([import("./monaco"), document.fonts.load(`13px ${BUNDLED_MONO}`).catch(() => [])]).then(
    ([m]) => m.monaco,
  );
  return loading;
}

export interface SqlEditorProps {
  value: string;
  onChange: (value: string) => void;
  /** Ctrl+Enter: the selected text when there is one, else null for the whole text. */
  onRun: (selection: EditorSelection | null) => void;
  fontSize: number;
  theme: string;
  wordWrap: boolean;
}

export const EDITOR_FONT_FAMILY = `${BUNDLED_MONO}, 'JetBrains Mono', 'Cascadia Code', Consolas, monospace`;

/** The editor's options that follow the settings. */
function live_options(props: Pick<SqlEditorProps, "fontSize" | "wordWrap">): Monaco.editor.IEditorOptions {
  return { fontSize: props.fontSize, wordWrap: props.wordWrap ? "on" : "off" };
}

/** The selected text, and the editor's line where it begins. */
export interface EditorSelection {
  sql: string;
  firstLine: number;
}

export function SqlEditor({ value, onChange, onRun, fontSize, theme, wordWrap }: SqlEditorProps) {
  const hostRef = useRef<HTMLDivElement>(null);
  const editorRef = useRef<Monaco.editor.IStandaloneCodeEditor | null>(null);
  const monacoRef = useRef<MonacoApi | null>(null);
  const [ready, setReady] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);

  const changed = useEffectEvent((text: string) => onChange(text));
  const run = useEffectEvent((selection: EditorSelection | null) => onRun(selection));
  const initial = useEffectEvent(() => ({ value, theme, ...live_options({ fontSize, wordWrap }) }));

  useEffect(() => {
    let disposed = false;
    const disposables: Monaco.IDisposable[] = [];
    load_monaco().then(
      (monaco) => {
        const host = hostRef.current;
        if (disposed || !host) return;
        monacoRef.current = monaco;
        const start = initial();
        const editor = monaco.editor.create(host, {
          value: start.value,
          language: "sql",
          theme: start.theme,
          fontSize: start.fontSize,
          fontFamily: EDITOR_FONT_FAMILY,
          fontLigatures: true,
          minimap: { enabled: false },
          scrollBeyondLastLine: false,
          lineNumbers: "on",
          lineNumbersMinChars: 3,
          glyphMargin: false,
          folding: true,
          renderLineHighlight: "line",
          cursorBlinking: "smooth",
          cursorSmoothCaretAnimation: "on",
          smoothScrolling: true,
          wordWrap: start.wordWrap,
          padding: { top: 8, bottom: 8 },
          bracketPairColorization: { enabled: true },
          suggest: { showKeywords: true },
          automaticLayout: true,
        });
        editorRef.current = editor;
        disposables.push(
          editor.onDidChangeModelContent(() => changed(editor.getValue())),
          // An action, not a command: its key binding lives and dies with
          // this editor. It runs also while the tab is running.
          editor.addAction({
            id: "tessarond.run-query",
            label: "Ejecutar consulta",
            keybindings: [monaco.KeyMod.CtrlCmd | monaco.KeyCode.Enter],
            run: (ed) => {
              const model = ed.getModel();
              const selection = ed.getSelection();
              const text = model && selection && !selection.isEmpty() ? model.getValueInRange(selection) : "";
              run(text === "" || !selection ? null : { sql: text, firstLine: selection.startLineNumber });
            },
          }),
        );
        editor.focus();
        setReady(true);
      },
      (e: unknown) => {
        if (!disposed) setFailure(String(e));
      },
    );
    return () => {
      disposed = true;
      for (const d of disposables) d.dispose();
      editorRef.current?.dispose();
      editorRef.current = null;
    };
  }, []);

  // The text can change from outside (a script loaded into the tab).
  useEffect(() => {
    const editor = editorRef.current;
    if (editor && editor.getValue() !== value) editor.setValue(value);
  }, [value, ready]);

  useEffect(() => {
    editorRef.current?.updateOptions(live_options({ fontSize, wordWrap }));
  }, [fontSize, wordWrap, ready]);

  useEffect(() => {
    if (ready) monacoRef.current?.editor.setTheme(theme);
  }, [theme, ready]);

  return (
    <div className="relative h-full w-full" data-testid="sql-editor" data-ready={ready ? "true" : undefined}>
      <div ref={hostRef} className="absolute inset-0" />
      {!ready && (
        <div className="pointer-events-none absolute inset-0 flex items-center justify-center gap-2 text-[11px] text-text-muted">
          {failure ?? (
            <>
              <Loader2 size={13} className="animate-spin" />
            </>
          )}
        </div>
      )}
    </div>
  );
}
