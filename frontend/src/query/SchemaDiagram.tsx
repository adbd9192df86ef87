import "@xyflow/react/dist/style.css";
import "./diagram.css";
import { memo, useCallback, useEffect, useRef, useState, type RefObject } from "react";
import {
  Background,
  BackgroundVariant,
  Controls,
  Handle,
  MiniMap,
  Position,
  ReactFlow,
  ReactFlowProvider,
  useNodesInitialized,
  useNodesState,
  useReactFlow,
  type Edge,
  type Node,
  type NodeProps,
} from "@xyflow/react";
import { GripHorizontal, ImageDown, Loader2, Maximize2, RefreshCw } from "lucide-react";
import { errorText, saveFileDialog } from "../lib/bridge";
import type { ColumnInfo, ForeignKeyInfo } from "../lib/commands";
import { useRequestScope } from "../lib/requestScope";
import { useFrameStore } from "../lib/frameStore";
import { useToastStore } from "../lib/toastStore";
import { capture_diagram_image } from "./diagramExport";
import {
  column_badge,
  DIAGRAM_LIMIT,
  diagram_links,
  export_layout,
  foreign_key_columns,
  diagram_for_place,
  diagram_place_key,
  grid_position,
  LOOKUPS_AT_ONCE,
  map_limited,
  NO_DIAGRAM,
  type DiagramTable,
  type LoadedDiagram,
  type Frame,
} from "./diagramModel";
import { image_extension, suggested_diagram_name, with_image_extension, type ImageKind } from "./exportModel";

interface TableNodeData extends Record<string, unknown> {
  table: DiagramTable;
  fkColumns: Set<string>;
  onOpen: (table: string) => void;
}

type TableNode = Node<TableNodeData, "tableNode">;

const DRAG_HANDLE = "diagram-table-drag-handle";

const BADGE = {
  PK: "bg-accent-red/20 text-accent-red",
  FK: "bg-accent-green/20 text-accent-green",
} as const;

// The name and the type are cut with an ellipsis under `overflow: clip`, not
// `hidden`: a clip is not a scroll container, and sixty cards of lines full
// of those made every repaint of a drag walk a few thousand of them.
function ColumnLine({ column, fkColumns }: { column: ColumnInfo; fkColumns: Set<string> }) {
  const badge = column_badge(column, fkColumns);
  return (
    <div className="flex items-center gap-1.5 px-2 py-[2px] text-[11px]" data-column={column.name}>
      <span className={`w-5 shrink-0 rounded text-center text-[9px] font-bold ${badge ? BADGE[badge] : ""}`} data-badge={badge ?? ""}>
        {badge ?? ""}
      </span>
      <span className="min-w-0 flex-1 overflow-clip text-ellipsis whitespace-nowrap text-text-primary">{column.name}</span>
      <span className="max-w-[45%] shrink-0 overflow-clip text-ellipsis whitespace-nowrap text-text-muted" title={column.type}>
        {column.type}
      </span>
    </div>
  );
}

const TableNodeView = memo(function TableNodeView({ data }: NodeProps<TableNode>) {
  const { table, fkColumns, onOpen } = data;
  return (
    <div className="min-w-[220px] max-w-[280px] overflow-hidden rounded-md border border-bg-border bg-bg-secondary shadow-lg" data-diagram-table={table.name}>
      <Handle type="target" position={Position.Left} />
      <div
        className={`${DRAG_HANDLE} flex cursor-grab items-center gap-1.5 bg-accent-blue-fill px-2 py-1 text-[12px] font-semibold text-white`}
        title="Arrastrar tabla"
        onDoubleClick={() => onOpen(table.name)}
      >
        <GripHorizontal size={12} className="shrink-0" />
        <span className="truncate" data-diagram-title="">
          {table.name}
        </span>
      </div>
      {/* The list scrolls itself: it neither drags the card nor zooms the canvas. */}
      <div className="diagram-column-list nodrag nowheel max-h-[160px] py-1">
        {table.columns.map((c) => (
          <ColumnLine key={c.name} column={c} fkColumns={fkColumns} />
        ))}
      </div>
      <Handle type="source" position={Position.Right} />
    </div>
  );
});

const NODE_TYPES = { tableNode: TableNodeView };

// The links' look is written on the elements themselves: the image capture
// copies an SVG's children as they are, without the page's style sheets.
const LINK_LOOK = {
  style: { stroke: "#388bfd", strokeWidth: 1.5 },
  labelStyle: { fill: "#8b949e", fontSize: 10, fontFamily: "Inter Variable, Inter, system-ui, sans-serif" },
  labelBgStyle: { fill: "#0d1117" },
  labelBgPadding: [4, 2] as [number, number],
} satisfies Partial<Edge>;

// What the picture is drawn from: a second graph of the same cards, out of
// sight, where every list is whole and the cards below a grown one have moved
// down to make room for it. The diagram on screen stays as the user left it.
interface StageRequest {
  nodes: TableNode[];
  edges: Edge[];
  /** Each card's height on screen, its list scrolled. */
  shownHeights: Map<string, number>;
  ready: (stage: StageReady) => void;
}

interface StageReady {
  container: HTMLElement;
  viewport: HTMLElement;
  frame: Frame;
}

const nextFrame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));

function ExportStage({ request }: { request: StageRequest }) {
  const containerRef = useRef<HTMLDivElement>(null);
  return (
    <div ref={containerRef} className="database-diagram-flow diagram-export-stage" aria-hidden="true">
      <ReactFlowProvider>
        <StageFlow request={request} containerRef={containerRef} />
      </ReactFlowProvider>
    </div>
  );
}

function StageFlow({ request, containerRef }: { request: StageRequest; containerRef: RefObject<HTMLDivElement | null> }) {
  const [nodes, setNodes, onNodesChange] = useNodesState<TableNode>(request.nodes);
  const [frame, setFrame] = useState<Frame | null>(null);
  const flow = useReactFlow<TableNode>();
  const initialized = useNodesInitialized();

  // Once the whole cards are measured, they move to make room for each other.
  useEffect(() => {
    if (!initialized || frame) return;
    const cards = request.nodes.map((n) => {
      const measured = flow.getInternalNode(n.id)?.measured;
      const fullHeight = measured?.height ?? 0;
      return {
        id: n.id,
        x: n.position.x,
        y: n.position.y,
        width: measured?.width ?? 0,
        shownHeight: request.shownHeights.get(n.id) ?? fullHeight,
        fullHeight,
      };
    });
    const layout = export_layout(cards);
    queueMicrotask(() => {
      setNodes((ns) => ns.map((n) => ({ ...n, position: layout.positions.get(n.id) ?? n.position })));
      setFrame(layout.frame);
    });
  }, [initialized, frame, flow, request, setNodes]);

  // Drawn in their new places (links included): ready for the picture.
  useEffect(() => {
    if (!frame) return;
    let live = true;
    void (async () => {
      await nextFrame();
      await nextFrame();
      const container = containerRef.current;
      const viewport = container?.querySelector<HTMLElement>(".react-flow__viewport");
      if (live && container && viewport) request.ready({ container, viewport, frame });
    })();
    return () => {
      live = false;
    };
  }, [frame, containerRef, request]);

  return (
    <ReactFlow
      nodes={nodes}
      edges={request.edges}
      nodeTypes={NODE_TYPES}
      onNodesChange={onNodesChange}
      nodesConnectable={false}
      nodesFocusable={false}
      edgesFocusable={false}
      elementsSelectable={false}
      colorMode="dark"
      proOptions={{ hideAttribution: true }}
    />
  );
}

export function SchemaDiagram(props: { connectionId: string; database: string }) {
  return (
    <ReactFlowProvider>
      <DiagramCanvas {...props} />
    </ReactFlowProvider>
  );
}

function DiagramCanvas({ connectionId, database }: { connectionId: string; database: string }) {
  const placeKey = diagram_place_key(connectionId, database);
  // The tables, links and cards are held with the place they were read for:
  // once the screen names another connection or database, they are not shown,
  // counted or saved as its diagram, though its own has not answered yet.
  const [loaded, setLoaded] = useState<LoadedDiagram>(NO_DIAGRAM);
  const [nodes, setNodes, onNodesChange] = useNodesState<TableNode>([]);
  const [loadingKey, setLoadingKey] = useState<string | null>(null);
  const [failure, setFailure] = useState<{ key: string; text: string } | null>(null);
  const shown = diagram_for_place(loaded, placeKey);
  const tables = shown.tables;
  const edges = shown.edges;
  const truncated = shown.truncated;
  // Whether this place's lists have answered: until then there is nothing to count.
  const answered = shown.answered;
  const loading = loadingKey === placeKey;
  const error = failure?.key === placeKey ? failure.text : null;
  const [exporting, setExporting] = useState(false);
  const containerRef = useRef<HTMLDivElement>(null);
  const flow = useReactFlow<TableNode>();
  const initialized = useNodesInitialized();
  const [fitPending, setFitPending] = useState(false);
  const [stage, setStage] = useState<StageRequest | null>(null);

  const openTable = useCallback(
    (table: string) => useFrameStore.getState().openTable(connectionId, database, table),
    [connectionId, database],
  );

  // Only the newest load of this database is drawn; one overtaken, or of a
  // database left meanwhile, sends no further look-ups and changes nothing.
  const scope = useRequestScope(placeKey);
  const load = useCallback(async () => {
    const request = scope.begin("load");
    setLoadingKey(placeKey);
    setFailure(null);
    try {
      const names = await request.invoke("list_tables", { connectionId, database });
      const kept = names.slice(0, DIAGRAM_LIMIT);
      // Two look-ups per table, a bounded number at once; the diagram
      // changes only when all have answered.
      // A name shown with U+FFFD may be one the program cannot reach (its
      // stored bytes are not UTF-8): that table is drawn bare rather than
      // hiding all the others.
      const unreachable = (table: string) => (e: unknown) => {
        if (table.includes("\uFFFD")) return [];
        throw e;
      };
      const lookups = kept.flatMap((table) => [
        () => request.invoke("list_columns", { connectionId, database, table }).catch(unreachable(table)),
        () => request.invoke("list_foreign_keys", { connectionId, database, table }).catch(unreachable(table)),
      ]);
      const answers = await map_limited(lookups, LOOKUPS_AT_ONCE, (ask) => ask() as Promise<unknown>);
      const loaded = kept.map(
        (name, i): DiagramTable => ({
          name,
          columns: answers[2 * i] as ColumnInfo[],
          foreignKeys: answers[2 * i + 1] as ForeignKeyInfo[],
        }),
      );
      if (!request.current) return;
      setLoaded({
        key: placeKey,
        answered: true,
        truncated: names.length > DIAGRAM_LIMIT,
        tables: loaded,
        edges: diagram_links(loaded).map((l) => ({
          id: l.id,
          source: l.source,
          target: l.target,
          label: l.label,
          ...LINK_LOOK,
        })),
      });
      setNodes(
        loaded.map((t, i) => ({
          id: t.name,
          type: "tableNode",
          position: grid_position(i, loaded.length),
          dragHandle: `.${DRAG_HANDLE}`,
          data: { table: t, fkColumns: foreign_key_columns(t), onOpen: openTable },
        })),
      );
      setFitPending(true);
    } catch (e) {
      if (!request.current) return;
      const text = errorText(e);
      setFailure({ key: placeKey, text });
      useToastStore.getState().addToast(text, "error");
    } finally {
      if (request.current) setLoadingKey(null);
    }
  }, [scope, placeKey, connectionId, database, openTable, setNodes, setLoaded, setLoadingKey, setFailure]);

  useEffect(() => queueMicrotask(() => void load()), [load]);

  // After every reload, once the cards are measured, the view takes them all in.
  useEffect(() => {
    if (!fitPending || !initialized) return;
    queueMicrotask(() => {
      setFitPending(false);
      void flow.fitView({ padding: 0.2, duration: 200 });
    });
  }, [fitPending, initialized, flow]);

  // The place on screen now, for a save that began before it changed.
  const placeRef = useRef(placeKey);
  useEffect(() => {
    placeRef.current = placeKey;
  }, [placeKey]);

  const exportImage = async (kind: ImageKind) => {
    const startedFor = placeKey;
    const container = containerRef.current;
    const viewport = container?.querySelector<HTMLElement>(".react-flow__viewport");
    if (!container || !viewport) {
      useToastStore.getState().addToast("No se pudo capturar el diagrama", "error");
      return;
    }
    const ext = image_extension(kind);
    const label = kind === "png" ? "PNG" : "JPEG";
    let chosen: string | null;
    try {
      chosen = await saveFileDialog({
        title: "Exportar diagrama",
        defaultPath: suggested_diagram_name(database, kind),
        filters: [{ name: label, extensions: [ext] }],
      });
    } catch (e) {
      useToastStore.getState().addToast(errorText(e), "error");
      return;
    }
    // The cards of a database left meanwhile are not saved under its name.
    if (!chosen || placeRef.current !== startedFor) return;
    const path = with_image_extension(chosen, ext);
    setExporting(true);
    try {
      const shown = flow.getNodes();
      const shownHeights = new Map(shown.map((n) => [n.id, flow.getInternalNode(n.id)?.measured.height ?? 0]));
      // The copy is measured afresh, and drawn unselected.
      const nodes = shown.map((n): TableNode => ({ id: n.id, type: n.type, position: n.position, data: n.data }));
      const ready = await new Promise<StageReady>((resolve) => setStage({ nodes, edges, shownHeights, ready: resolve }));
      const dataUrl = await capture_diagram_image(ready.container, ready.viewport, ready.frame, kind, database);
      const contentsBase64 = dataUrl.slice(dataUrl.indexOf(",") + 1);
      await scope.begin("image").invokeToEnd("write_binary_file", { path, contentsBase64 });
      useToastStore.getState().addToast(`Diagrama guardado (${label})`, "success");
    } catch (e) {
      useToastStore.getState().addToast(e instanceof Error ? e.message : errorText(e), "error");
    } finally {
      setStage(null);
      setExporting(false);
    }
  };

  const toolButton =
    "flex items-center gap-1 rounded border border-bg-border px-2 py-1 text-[12px] text-text-primary hover:bg-bg-hover disabled:cursor-not-allowed disabled:opacity-40";

  let body;
  if (tables.length === 0 && (loading || !answered) && !error) {
    body = (
      <div className="flex h-full items-center justify-center gap-2 text-[12px] text-text-secondary">
        <Loader2 size={14} className="animate-spin" />
        Generando diagrama…
      </div>
    );
  } else if (tables.length === 0 && error) {
    body = (
      <div className="flex h-full flex-col items-center justify-center gap-2 text-[12px]">
        <div role="alert" className="rounded border border-accent-red/40 bg-accent-red/10 px-3 py-2 text-accent-red">
          {error}
        </div>
        <button type="button" className={toolButton} onClick={() => void load()}>
          Reintentar
        </button>
      </div>
    );
  } else {
    body = (
      <ReactFlow
        nodes={nodes}
        edges={edges}
        nodeTypes={NODE_TYPES}
        onNodesChange={onNodesChange}
        nodesConnectable={false}
        nodesDraggable
        elementsSelectable
        panOnDrag
        minZoom={0.12}
        maxZoom={1.5}
        colorMode="dark"
        proOptions={{ hideAttribution: true }}
      >
        <Background variant={BackgroundVariant.Dots} gap={18} size={1} color="#30363d" />
        <Controls showInteractive={false} />
        <MiniMap pannable zoomable nodeColor="#388bfd" maskColor="rgba(13, 17, 23, 0.7)" style={{ background: "#161b22" }} />
      </ReactFlow>
    );
  }

  return (
    <div className="flex h-full flex-col">
      <div className="flex shrink-0 items-center gap-2 border-b border-bg-border px-4 py-1.5">
        {answered && (
          <span className="text-[12px] text-text-secondary" data-testid="diagram-counts">
            {tables.length} tablas · {edges.length} relaciones
            {truncated ? ` (máx. ${DIAGRAM_LIMIT})` : ""}
          </span>
        )}
        <div className="flex-1" />
        <button
          type="button"
          className={toolButton}
          title="Centrar diagrama"
          onClick={() => void flow.fitView({ padding: 0.2, duration: 300 })}
        >
          <Maximize2 size={12} />
          Centrar
        </button>
        <button
          type="button"
          className={toolButton}
          title="Exportar PNG"
          disabled={exporting || tables.length === 0}
          onClick={() => void exportImage("png")}
        >
          <ImageDown size={12} /> PNG
        </button>
        <button
          type="button"
          className={toolButton}
          title="Exportar JPG"
          disabled={exporting || tables.length === 0}
          onClick={() => void exportImage("jpeg")}
        >
          <ImageDown size={12} /> JPG
        </button>
        <button type="button" className={toolButton} title="Recargar diagrama" aria-label="Recargar diagrama" onClick={() => void load()}>
          <RefreshCw size={12} className={loading ? "animate-spin" : ""} />
        </button>
      </div>
      <div ref={containerRef} className="database-diagram-flow min-h-0 flex-1" data-testid="diagram-flow">
        {body}
      </div>
      {stage && <ExportStage request={stage} />}
      <div className="shrink-0 border-t border-bg-border px-4 py-1 text-[11px] text-text-muted">
        Arrastra la barra azul de cada tabla para reorganizar (solo en esta vista) · Doble clic abre la tabla · PNG/JPG con marca Tessarond
      </div>
    </div>
  );
}
