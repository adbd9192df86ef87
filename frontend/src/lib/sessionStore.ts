import { create } from "zustand";
import { normaliseAvatar } from "../cloud/shared/format";
import type { CloudData, SessionStatus } from "./commands";
import { createRequestScope } from "./requestScope";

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
/** The session's reads until the next sign-out, which closes it: an answer begun before that is stale. */
let sessionReads = createRequestScope();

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

  // The newest read decides. Settles in every case: the caller may await it.
  const readSession = async () => {
    const request = sessionReads.begin("read");
    try {
      const answer = await request.invokeToEnd("tessarond_get_session");
      return request.current ? { answer } : null;
    } catch (e) {
      if (request.current) throw e;
      return null;
    }
  };

  return {
    ...signedOut,
    initialized: false,
    initFromSession: async () => {
      try {
        const read = await readSession();
        if (read) apply(read.answer);
      } catch {
        set({ initialized: true });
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
      sessionReads.close();
      sessionReads = createRequestScope();
      try {
        await sessionReads.begin("logout").invokeToEnd("tessarond_logout");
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

/**
 * The data's reads until the next clearing, which closes it: only the newest
 * read (a load, or the session check that precedes one) may apply its answer.
 */
let dataReads = createRequestScope();

export const useCloudDataStore = create<CloudDataState>()((set, get) => ({
  hasApiAccess: false,
  loading: false,
  data: null,
  init: async () => {
    const request = dataReads.begin("read");
    try {
      const s = await request.invokeToEnd("tessarond_get_session");
      if (!request.current) return;
      if (s !== null && typeof s === "object" && s.has_api_token === true) {
        set({ hasApiAccess: true });
        await get().loadData();
        return;
      }
    } catch {
      // No access; nothing is shown.
      if (!request.current) return;
    }
    set({ hasApiAccess: false, data: null });
  },
  loadData: async () => {
    const request = dataReads.begin("read");
    set({ loading: true });
    let data: CloudData;
    try {
      data = await request.invokeToEnd("tessarond_load_data", {});
    } catch (e) {
      if (!request.current) return;
      console.error("tessarond_load_data:", e);
      set({ data: null, hasApiAccess: false, loading: false });
      throw e;
    }
    if (request.current) set({ data, hasApiAccess: true, loading: false });
  },
  clear: () => {
    dataReads.close();
    dataReads = createRequestScope();
    set({ hasApiAccess: false, data: null, loading: false });
  },
}));
