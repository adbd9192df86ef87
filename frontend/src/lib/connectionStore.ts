import { create } from "zustand";
import { invoke } from "./bridge";

/** One saved connection as `list_connections` answers it. */
export interface ConnectionView {
  id: string;
  name: string;
  host: string;
  port: number;
  user: string;
  database: string | null;
  db_type: string;
  mysql_client_lib: string;
  pg_ssl_mode: string;
  color: string | null;
  favorite: boolean;
  created_at: string;
  is_connected: boolean;
}

/** The connection form exchanged with the native side; the password is in clear. */
export interface ConnectionInput {
  id?: string;
  name: string;
  host: string;
  port: number;
  user: string;
  password: string;
  database: string;
  db_type: string;
  mysql_client_lib: string;
  pg_ssl_mode: string;
  color: string;
  favorite: boolean;
}

interface ConnectionState {
  connections: ConnectionView[];
  loadConnections: () => Promise<void>;
  saveConnection: (input: ConnectionInput) => Promise<string>;
  deleteConnection: (id: string) => Promise<void>;
  testConnection: (input: ConnectionInput) => Promise<string>;
  connectDb: (id: string) => Promise<void>;
  disconnectDb: (id: string) => Promise<void>;
}

export const useConnectionStore = create<ConnectionState>()((set, get) => ({
  connections: [],
  loadConnections: async () => {
    const list = await invoke<ConnectionView[]>("list_connections");
    set({ connections: Array.isArray(list) ? list : [] });
  },
  saveConnection: async (input) => {
    const id = await invoke<string>("save_connection", { input });
    await get().loadConnections();
    return id;
  },
  deleteConnection: async (id) => {
    await invoke("delete_connection", { id });
    await get().loadConnections();
  },
  testConnection: (input) => invoke<string>("test_connection", { input }),
  connectDb: async (id) => {
    await invoke("connect_db", { connectionId: id });
    await get().loadConnections();
  },
  disconnectDb: async (id) => {
    await invoke("disconnect_db", { connectionId: id });
    await get().loadConnections();
  },
}));
