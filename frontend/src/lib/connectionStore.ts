import { create } from "zustand";
import { invoke, type ConnectionInput, type ConnectionView } from "./commands";
import { createRequestScope } from "./requestScope";

// Reads of the list overlap (every change reads it afresh): the newest read
// is the one kept. Settles in every case, for the callers that await it.
const listReads = createRequestScope();

interface ConnectionState {
  connections: ConnectionView[];
  /** The connection dialog: open, and the saved connection it edits (null for a new one). */
  showConnectionModal: boolean;
  editingConnectionId: string | null;

  openConnectionModal: (id?: string | null) => void;
  closeConnectionModal: () => void;
  loadConnections: () => Promise<void>;
  saveConnection: (input: ConnectionInput) => Promise<string>;
  deleteConnection: (id: string) => Promise<void>;
  testConnection: (input: ConnectionInput) => Promise<string>;
  connectDb: (id: string) => Promise<void>;
  disconnectDb: (id: string) => Promise<void>;
}

export const useConnectionStore = create<ConnectionState>()((set, get) => ({
  connections: [],
  showConnectionModal: false,
  editingConnectionId: null,

  // Only a text is an id: a click handler passed on as is would hand over its event.
  openConnectionModal: (id) =>
    set({ showConnectionModal: true, editingConnectionId: typeof id === "string" ? id : null }),
  closeConnectionModal: () => set({ showConnectionModal: false, editingConnectionId: null }),
  loadConnections: async () => {
    const request = listReads.begin("list");
    const list = await request.invokeToEnd("list_connections");
    if (request.current) set({ connections: Array.isArray(list) ? list : [] });
  },
  saveConnection: async (input) => {
    const id = await invoke("save_connection", { input });
    await get().loadConnections();
    return id;
  },
  deleteConnection: async (id) => {
    await invoke("delete_connection", { id });
    await get().loadConnections();
  },
  testConnection: (input) => invoke("test_connection", { input }),
  connectDb: async (id) => {
    await invoke("connect_db", { connectionId: id });
    await get().loadConnections();
  },
  disconnectDb: async (id) => {
    await invoke("disconnect_db", { connectionId: id });
    await get().loadConnections();
  },
}));
