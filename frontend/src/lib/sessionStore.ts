import { create } from "zustand";
import { invoke, type CloudData, type SessionStatus } from "./commands";

// The backup service's sign-in and data as every screen reads them. The frame
// starts both stores; the account and backup screens build on them.

export interface SessionUser {
  id: string;
  email: string;
  name: string;
  avatar: string | null;
  discordAvatar: string | null;
  discordLinked: boolean;
}

interface SessionState {
  user: SessionUser | null;
  sessionActive: boolean;
  profileUnavailable: boolean;
  sessionExpiresAt: number | null;
  hasApiToken: boolean;
  initialized: boolean;
  initFromSession: () => Promise<void>;
  refreshSession: () => Promise<void>;
  stopRefresh: () => void;
}

const RETRY_MS = 30_000;
let retryTimer: ReturnType<typeof setInterval> | undefined;

export const useSessionStore = create<SessionState>()((set, get) => {
  const apply = (s: SessionStatus | null) => {
    if (s === null || typeof s !== "object") {
      set({
        user: null,
        sessionActive: false,
        profileUnavailable: false,
        sessionExpiresAt: null,
        hasApiToken: false,
        initialized: true,
      });
      return;
    }
    set({
      sessionActive: true,
      sessionExpiresAt: typeof s.expires_at === "number" ? s.expires_at : null,
      hasApiToken: s.has_api_token === true,
      initialized: true,
    });
    if (s.available && s.user_id && s.user_email && s.user_name) {
      set({
        profileUnavailable: false,
        user: {
          id: s.user_id,
          email: s.user_email,
          name: s.user_name,
          avatar: s.user_avatar ?? null,
          discordAvatar: s.discord_avatar ?? null,
          discordLinked: s.discord_linked === true,
        },
      });
      get().stopRefresh();
    } else {
      set({ profileUnavailable: true, user: null });
      if (retryTimer === undefined) retryTimer = setInterval(() => void get().refreshSession(), RETRY_MS);
    }
  };

  return {
    user: null,
    sessionActive: false,
    profileUnavailable: false,
    sessionExpiresAt: null,
    hasApiToken: false,
    initialized: false,
    initFromSession: async () => {
      try {
        apply(await invoke("tessarond_get_session"));
      } catch {
        set({ initialized: true });
      }
    },
    refreshSession: async () => {
      const { sessionActive, profileUnavailable } = get();
      if (!sessionActive || !profileUnavailable) return;
      try {
        apply(await invoke("tessarond_get_session"));
      } catch {
        // Tried again at the next tick.
      }
    },
    stopRefresh: () => {
      if (retryTimer !== undefined) clearInterval(retryTimer);
      retryTimer = undefined;
    },
  };
});

interface CloudDataState {
  hasApiAccess: boolean;
  loading: boolean;
  data: CloudData | null;
  init: () => Promise<void>;
  loadData: () => Promise<void>;
  clear: () => void;
}

export const useCloudDataStore = create<CloudDataState>()((set, get) => ({
  hasApiAccess: false,
  loading: false,
  data: null,
  init: async () => {
    try {
      const s = await invoke("tessarond_get_session");
      if (s !== null && typeof s === "object" && s.has_api_token === true) {
        set({ hasApiAccess: true });
        await get().loadData();
        return;
      }
    } catch {
      // No access; nothing is shown.
    }
    set({ hasApiAccess: false, data: null });
  },
  loadData: async () => {
    set({ loading: true });
    try {
      const data = await invoke("tessarond_load_data", {});
      set({ data, hasApiAccess: true, loading: false });
    } catch (e) {
      console.error("tessarond_load_data:", e);
      set({ data: null, hasApiAccess: false, loading: false });
      throw e;
    }
  },
  clear: () => set({ hasApiAccess: false, data: null, loading: false }),
}));
