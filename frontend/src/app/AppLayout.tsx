import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";
import { Activity, Cloud, Database, FileCode, Plus, Settings } from "lucide-react";
import { Group, Panel, Separator } from "react-resizable-panels";
import { in_shell } from "../lib/bridge";
import { useConnectionStore } from "../lib/connectionStore";
import { useFrameStore } from "../lib/frameStore";
import { installReloadGuard } from "../lib/keys";
import { useQueryTabStore } from "../lib/queryTabs";
import { useCloudDataStore, useSessionStore } from "../lib/sessionStore";
import { useSettingsStore } from "../lib/settingsStore";
import { useInterfaceZoom } from "../lib/zoom";
import { AccountMenu } from "../cloud/AccountMenu";
import { CloudView } from "../cloud/CloudView";
import { ConnectionDialog } from "../connections/ConnectionDialog";
import { ConnectionTree } from "../connections/ConnectionTree";
import { EditorArea } from "../query/EditorArea";
import { DatabaseOverviewScreen, ExportSqlDialog, MonitorView, TableView } from "../query/screens";
import type { ScreenArea } from "../ui/Modal";
import { ConfirmDialog } from "./ConfirmDialog";
import { OpenSqlFileDialog, StartupSqlFileCheck } from "./OpenSqlFileDialog";
import { SettingsDialog } from "./SettingsDialog";
import { DragRegion, NavTab, TitleBar } from "./TitleBar";
import { ToastHost } from "./ToastHost";
import { UpdateBanner } from "./UpdateBanner";

export const APP_VERSION = "0.1.6";

type NavSelection = "editor" | "monitor" | "tessarond";
export type ShownView = NavSelection | "table" | "database";

let backupStoresStarted = false;

export function AppLayout() {
  const [nav, setNav] = useState<NavSelection>("editor");
  const activeView = useFrameStore((s) => s.activeView);
  const activeTableView = useFrameStore((s) => s.activeTableView);
  const activeDatabaseView = useFrameStore((s) => s.activeDatabaseView);
  const setActiveView = useFrameStore((s) => s.setActiveView);
  const openConnectionModal = useConnectionStore((s) => s.openConnectionModal);
  const openSettings = useSettingsStore((s) => s.openSettings);
  const sessionActive = useSessionStore((s) => s.sessionActive);
  const addTab = useQueryTabStore((s) => s.addTab);
  const { factor } = useInterfaceZoom();
  const offeringFile = useFrameStore((s) => s.pendingSqlFile !== null);
  const mainRef = useRef<HTMLElement>(null);
  const zoomedRef = useRef<HTMLDivElement>(null);
  const sidebarRef = useRef<HTMLDivElement>(null);
  // The file offer leaves the sidebar usable: a connection opened there is offered.
  const sidebarArea = useAreaOf(in_shell && offeringFile, mainRef, zoomedRef, sidebarRef);

  const shown: ShownView =
    activeView === "table" && activeTableView
      ? "table"
      : activeView === "database" && activeDatabaseView
        ? "database"
        : nav;

  useEffect(() => {
    const preventMenu = (e: MouseEvent) => e.preventDefault();
    document.addEventListener("contextmenu", preventMenu);
    const removeGuard = installReloadGuard();
    if (!backupStoresStarted) {
      backupStoresStarted = true;
      void useSessionStore.getState().initFromSession();
      void useCloudDataStore.getState().init();
    }
    return () => {
      document.removeEventListener("contextmenu", preventMenu);
      removeGuard();
      useSessionStore.getState().stopRefresh();
    };
  }, []);

  const choose = (n: NavSelection) => {
    setNav(n);
    setActiveView("editor");
  };

  return (
    <div className="flex h-full w-full flex-col overflow-hidden bg-bg-primary text-text-primary">
      <TitleBar>
        <DragRegion className="flex shrink-0 items-center gap-2 border-r border-bg-border px-3">
          <img
            src="/app-logo.jpg"
            alt="Tessarond SQL"
            draggable={false}
            className="h-[22px] w-[22px] shrink-0 rounded-full object-cover"
          />
          <span className="hidden max-w-[120px] truncate text-[11px] font-medium text-text-primary min-[640px]:inline">
            Tessarond SQL
          </span>
          <span className="hidden text-[9px] text-text-muted min-[768px]:inline" title={`Versión ${APP_VERSION}`}>
            v{APP_VERSION}
          </span>
        </DragRegion>
        <DragRegion className="flex min-w-0 flex-1 items-end" >
          <div role="tablist" className="flex h-full min-w-0 items-end">
            <NavTab icon={FileCode} label="Editor SQL" active={shown === "editor"} onClick={() => choose("editor")} />
            {activeDatabaseView && shown !== "table" && (
              <NavTab
                icon={Database}
                label={activeDatabaseView.database}
                active={shown === "database"}
                onClick={() => setActiveView("database")}
              />
            )}
            <NavTab icon={Activity} label="Monitor" active={shown === "monitor"} onClick={() => choose("monitor")} />
            <NavTab
              icon={Cloud}
              label="Tessarond"
              active={shown === "tessarond"}
              dot={sessionActive}
              onClick={() => choose("tessarond")}
            />
          </div>
        </DragRegion>
        <div className="app-window-no-drag flex shrink-0 items-center gap-1 px-2">
          <QuickButton
            icon={Plus}
            label="Query"
            onClick={() => {
              addTab();
              choose("editor");
            }}
          />
          <QuickButton icon={Plus} label="Conexión" onClick={() => openConnectionModal()} />
          <QuickButton
            icon={Settings}
            label="Config"
            title="Configuración de la aplicación"
            onClick={() => openSettings()}
          />
          <span className="mx-1 h-4 w-px bg-bg-border" aria-hidden="true" />
          <AccountMenu />
        </div>
      </TitleBar>

      {in_shell && <UpdateBanner />}

      <main ref={mainRef} className="min-h-0 flex-1 overflow-hidden" data-testid="main-area">
        <div ref={zoomedRef} className="h-full w-full origin-top-left" style={{ zoom: factor }} data-zoom={factor}>
          <Group orientation="horizontal" className="h-full w-full">
            <Panel id="sidebar" defaultSize="18%" minSize="12%" maxSize="38%" className="h-full">
              <div ref={sidebarRef} className="h-full">
                <ConnectionTree />
              </div>
            </Panel>
            <Separator className="w-px cursor-col-resize bg-bg-border transition-colors hover:bg-accent-blue/50 data-[separator=active]:bg-accent-blue/50" />
            <Panel id="view" className="h-full">
              <ViewPanel shown={shown} />
            </Panel>
          </Group>
        </div>
      </main>

      <ConnectionDialog />
      <ExportSqlDialog />
      {in_shell && (
        <>
          <StartupSqlFileCheck />
          <OpenSqlFileDialog sidebar={sidebarArea} />
        </>
      )}
      <SettingsDialog />
      <ToastHost />
      <ConfirmDialog />
    </div>
  );
}

/**
 * Where `part` (inside the zoomed main area) lies in the window while
 * `active`, followed as the window, the sidebar or the zoom change. It is
 * read as a share of the zoomed area's width, which holds in every engine
 * whatever it reports of sizes under a zoom.
 */
function useAreaOf(
  active: boolean,
  mainRef: RefObject<HTMLElement | null>,
  zoomedRef: RefObject<HTMLElement | null>,
  partRef: RefObject<HTMLElement | null>,
): ScreenArea | null {
  const [area, setArea] = useState<ScreenArea | null>(null);
  useLayoutEffect(() => {
    const main = mainRef.current;
    const zoomed = zoomedRef.current;
    const part = partRef.current;
    if (!active || !main || !zoomed || !part) return;
    const measure = () => {
      const box = main.getBoundingClientRect();
      const share = zoomed.offsetWidth > 0 ? part.offsetWidth / zoomed.offsetWidth : 0;
      setArea({ left: box.left, top: box.top, width: box.width * share, height: box.height });
    };
    // Each observed element is reported once at the start, then on every change.
    const observer = new ResizeObserver(measure);
    for (const el of [main, zoomed, part]) observer.observe(el);
    window.addEventListener("resize", measure);
    return () => {
      observer.disconnect();
      window.removeEventListener("resize", measure);
    };
  }, [active, mainRef, zoomedRef, partRef]);
  return active ? area : null;
}

function ViewPanel({ shown }: { shown: ShownView }) {
  const table = useFrameStore((s) => s.activeTableView);
  const database = useFrameStore((s) => s.activeDatabaseView);
  switch (shown) {
    case "table":
      return table ? <TableView {...table} /> : null;
    case "database":
      return database ? <DatabaseOverviewScreen {...database} /> : null;
    case "monitor":
      return <MonitorView />;
    case "tessarond":
      return <CloudView />;
    default:
      return <EditorArea />;
  }
}

function QuickButton({
  icon: Icon,
  label,
  title,
  onClick,
}: {
  icon: typeof Plus;
  label: string;
  title?: string;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      title={title}
      onClick={onClick}
      className="flex h-6 items-center gap-1 rounded px-2 text-[11px] text-text-secondary transition-colors hover:bg-bg-hover hover:text-text-primary"
    >
      <Icon size={12} />
      <span>{label}</span>
    </button>
  );
}
