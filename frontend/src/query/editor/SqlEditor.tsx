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
function live_options(props: Pick<SqlEditorProps, "fontSize" | "wordWrap">): LiveOptions {
  return { fontSize: props.fontSize, wordWrap: props.wordWrap ? "on" : "off" };
}

type LiveOptions = Required<Pick<Monaco.editor.IEditorOptions, "fontSize" | "wordWrap">>;

/** What a screen opens the editor with. */
type EditorStart = { value: string; theme: string } & LiveOptions;

/** The selected text, and the editor's line where it begins. */
export interface EditorSelection {
  sql: string;
  firstLine: number;
}

/** What the screen that shows the page's editor wants of it. */
interface EditorOwner {
  changed: (text: string) => void;
  run: (selection: EditorSelection | null) => void;
}

interface SharedEditor {
  monaco: MonacoApi;
  editor: Monaco.editor.IStandaloneCodeEditor;
  /** The editor's own element, moved into whichever screen shows it. */
  element: HTMLDivElement;
  owner: EditorOwner | null;
}

// One code editor serves every query tab: a tab brings its text as a model
// of its own, and the editor's element moves into the tab's screen. An
// editor made per tab writes new style sheets into the page, and each
// change of the page's style sheets makes the web view build its fonts
// again; the fonts it built before stay in its caches. Over a day of tabs
// that was hundreds of megabytes that no collection gave back.
let shared: Promise<SharedEditor> | null = null;
function shared_editor(start: EditorStart): Promise<SharedEditor> {
  shared ??= load_monaco().then((monaco) => {
    const element = document.createElement("div");
    element.className = "absolute inset-0";
    const editor = monaco.editor.create(element, {
      model: null,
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
    keep_style_sheets_in_head(element);
    const held: SharedEditor = { monaco, editor, element, owner: null };
    editor.onDidChangeModelContent(() => held.owner?.changed(editor.getValue()));
    // Ctrl+Enter runs in the tab shown, also while it is running.
    editor.addAction({
      id: "tessarond.run-query",
      label: "Ejecutar consulta",
      keybindings: [monaco.KeyMod.CtrlCmd | monaco.KeyCode.Enter],
      run: (ed) => {
        const model = ed.getModel();
        const selection = ed.getSelection();
        const text = model && selection && !selection.isEmpty() ? model.getValueInRange(selection) : "";
        held.owner?.run(text === "" || !selection ? null : { sql: text, firstLine: selection.startLineNumber });
      },
    });
    return held;
  });
  return shared;
}

/**
 * Moves the style sheets the editor writes inside its element (each of its
 * lists writes one) into the document's head, now and whenever one comes:
 * there they stay while the element leaves and enters the page with the
 * tab shown. Their rules name the editor's own classes, so they apply
 * from anywhere.
 */
function keep_style_sheets_in_head(root: HTMLElement) {
  const hoist = () => {
    for (const sheet of root.querySelectorAll("style")) document.head.appendChild(sheet);
  };
  hoist();
  new MutationObserver(hoist).observe(root, { childList: true, subtree: true });
}

/**
 * The suggestions keep a mark in the text they last opened in (to know what
 * follows the cursor) until they open again, and so keep that text's model:
 * a closed tab's model would stay in memory for as long as no other tab
 * asks for suggestions. The mark is dropped as the tab's model leaves.
 */
function forget_suggestion_place(editor: Monaco.editor.IStandaloneCodeEditor) {
  const suggestions = editor.getContribution("editor.contrib.suggestController") as {
    _lineSuffix?: { clear?: () => void };
  } | null;
  suggestions?._lineSuffix?.clear?.();
}

export function SqlEditor({ value, onChange, onRun, fontSize, theme, wordWrap }: SqlEditorProps) {
  const hostRef = useRef<HTMLDivElement>(null);
  const editorRef = useRef<Monaco.editor.IStandaloneCodeEditor | null>(null);
  const monacoRef = useRef<MonacoApi | null>(null);
  const [ready, setReady] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);

  const changed = useEffectEvent((text: string) => onChange(text));
  const run = useEffectEvent((selection: EditorSelection | null) => onRun(selection));
  const initial = useEffectEvent((): EditorStart => ({ value, theme, ...live_options({ fontSize, wordWrap }) }));

  useEffect(() => {
    let closed = false;
    const owner: EditorOwner = { changed: (text) => changed(text), run: (selection) => run(selection) };
    let held: SharedEditor | null = null;
    let model: Monaco.editor.ITextModel | null = null;
    const start = initial();
    shared_editor(start).then(
      (s) => {
        const host = hostRef.current;
        if (closed || !host) return;
        held = s;
        monacoRef.current = s.monaco;
        // The screen's text, as it opens, in a model that goes with it.
        model = s.monaco.editor.createModel(start.value, "sql");
        s.owner = null;
        s.editor.setModel(model);
        host.appendChild(s.element);
        s.owner = owner;
        editorRef.current = s.editor;
        s.editor.layout();
        s.editor.focus();
        setReady(true);
      },
      (e: unknown) => {
        if (!closed) setFailure(String(e));
      },
    );
    return () => {
      closed = true;
      editorRef.current = null;
      // A screen that took the editor over since is left alone.
      if (held && held.owner === owner) {
        held.owner = null;
        held.editor.setModel(null);
        forget_suggestion_place(held.editor);
        held.element.remove();
      }
      model?.dispose();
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
