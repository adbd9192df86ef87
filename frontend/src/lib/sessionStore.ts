import { create } from "zustand";
import { normaliseAvatar } from "../cloud/shared/format";
import { invoke, type CloudData, type SessionStatus } from "./commands";

// The backup service's sign-in and data as every screen reads them. The frame
// starts both stores; the sign-in dialog starts them again after a sign-in.
//
// Answers may arrive out of order: a session read begun before a sign-out, or
// a load begun before the data was cleared or before a newer load, is dropped
// when it ends, so that what the user did last decides.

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
  logout: () => Promise<void>;
  stopRefresh: () => void;
}

export const RETRY_MS = 30_000;
let retryTimer: ReturnType<typeof setInterval> | undefined;
/** Grows at every sign-out: a session answer begun before it is stale. */
let sessionEpoch = 0;

const signedOut = {
  user: null,
  sessionActive: false,
  profileUnavailable: false,
  sessionExpiresAt: null,
  hasApiToken: false,
} as const;

export const useSessionStore = create<SessionState>()((set, get) => {
  const apply = (s: SessionStatus | null) => {
    if (s === null || typeof s !== "object") {
      set({ ...signedOut, initialized: true });
      return;
    }
    set({
      sessionActive: true,
      sessionExpiresAt: typeof s.expires_at === "number" ? s.expires_at : null,
      hasApiToken: s.has_api_token === true,
      initialized: true,
    });
    // A profile needs its user; the service may leave the e-mail or the name empty.
    if (s.available && s.user_id) {
      set({
        profileUnavailable: false,
        user: {
          id: s.user_id,
          email: s.user_email ?? "",
          name: s.user_name ?? "",
          avatar: normaliseAvatar(s.user_avatar, s.user_id),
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

  const readSession = async () => {
    const epoch = sessionEpoch;
    const answer = await invoke("tessarond_get_session");
    return epoch === sessionEpoch ? { answer } : null;
  };

  return {
    ...signedOut,
    initialized: false,
    initFromSession: async () => {
      const epoch = sessionEpoch;
      try {
        const read = await readSession();
        if (read) apply(read.answer);
      } catch {
        if (epoch === sessionEpoch) set({ initialized: true });
      }
    },
    refreshSession: async () => {
      const { sessionActive, profileUnavailable } = get();
      if (!sessionActive || !profileUnavailable) return;
      try {
        const read = await readSession();
        if (read) apply(read.answer);
      } catch {
        // Tried again at the next tick.
      }
    },
    logout: async () => {
      sessionEpoch += 1;
      try {
        await invoke("tessarond_logout");
      } catch {
        // The session file is gone or was never there: signed out either way.
      }
      useCloudDataStore.getState().clear();
      set({ ...signedOut, initialized: true });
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

/** Grows at every load begun and every clearing: only the newest load may apply its answer. */
let loadSeq = 0;

export const useCloudDataStore = create<CloudDataState>()((set, get) => ({
  hasApiAccess: false,
  loading: false,
  data: null,
  init: async () => {
    const seq = loadSeq;
    try {
      const s = await invoke("tessarond_get_session");
      if (seq !== loadSeq) return;
      if (s !== null && typeof s === "object" && s.has_api_token === true) {
        set({ hasApiAccess: true });
        await get().loadData();
        return;
      }
    } catch {
      // No access; nothing is shown.
      if (seq !== loadSeq) return;
    }
    set({ hasApiAccess: false, data: null });
  },
  loadData: async () => {
    const seq = ++loadSeq;
    set({ loading: true });
    let data: CloudData;
    try {
      data = await invoke("tessarond_load_data", {});
    } catch (e) {
      if (seq !== loadSeq) return;
      console.error("tessarond_load_data:", e);
      set({ data: null, hasApiAccess: false, loading: false });
      throw e;
    }
    if (seq === loadSeq) set({ data, hasApiAccess: true, loading: false });
  },
  clear: () => {
    loadSeq += 1;
    set({ hasApiAccess: false, data: null, loading: false });
  },
}));
