import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { CloudData, SessionStatus } from "../../src/lib/commands";
import { RETRY_MS, useCloudDataStore, useSessionStore } from "../../src/lib/sessionStore";

interface Call {
  cmd: string;
  args: unknown;
  resolve: (v: unknown) => void;
  reject: (e: string) => void;
}

/** A bridge whose calls wait until the test answers them. */
function nativeCalls() {
  const calls: Call[] = [];
  (globalThis as { window?: unknown }).window = {
    __TESSAROND_BRIDGE__: {
      invoke: (cmd: string, args: unknown) => new Promise((resolve, reject) => calls.push({ cmd, args, resolve, reject })),
      listen: () => () => {},
    },
  };
  const of = (cmd: string) => calls.filter((c) => c.cmd === cmd);
  const last = (cmd: string) => {
    const c = of(cmd).at(-1);
    if (!c) throw new Error(`no call of ${cmd}`);
    return c;
  };
  return { calls, of, last };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

const profile: SessionStatus = {
  available: true,
  user_id: "u-1",
  user_email: "ana@example.com",
  user_name: "Ana",
  user_avatar: " https://cdn.example/uploads/profiles/ana.png ",
  discord_linked: true,
  has_api_token: true,
  expires_at: 1_900_000_000,
};
const noProfile: SessionStatus = { available: false, discord_linked: false, has_api_token: true, expires_at: 1_900_000_000 };
const data = (n: number): CloudData => ({ backups: [], databases: [], plan: { max_databases: n, current_count: 0, can_add_more: true, has_active_plan: true, plan_name: null } });

beforeEach(() => {
  vi.useFakeTimers();
  useSessionStore.getState().stopRefresh();
  useSessionStore.setState({
    user: null,
    sessionActive: false,
    profileUnavailable: false,
    sessionExpiresAt: null,
    hasApiToken: false,
    initialized: false,
  });
  useCloudDataStore.getState().clear();
});
afterEach(() => {
  useSessionStore.getState().stopRefresh();
  vi.useRealTimers();
  delete (globalThis as { window?: unknown }).window;
});

describe("session store", () => {
  test("a complete profile gives the user with its picture made absolute; a failure only marks it read", async () => {
    const native = nativeCalls();
    const read = useSessionStore.getState().initFromSession();
    native.last("tessarond_get_session").resolve(profile);
    await read;
    expect(useSessionStore.getState()).toMatchObject({
      sessionActive: true,
      profileUnavailable: false,
      hasApiToken: true,
      sessionExpiresAt: 1_900_000_000,
      initialized: true,
      user: {
        id: "u-1",
        email: "ana@example.com",
        name: "Ana",
        avatar: "https://tessarond.example/api/avatar/u-1",
        discordAvatar: null,
        discordLinked: true,
      },
    });

    useSessionStore.setState({ initialized: false, sessionActive: false, user: null });
    const failed = useSessionStore.getState().initFromSession();
    native.last("tessarond_get_session").reject("No disponible en esta versión");
    await failed;
    expect(useSessionStore.getState()).toMatchObject({ initialized: true, sessionActive: false, user: null });
  });

  test("no profile retries every 30 s until the first complete one; an empty e-mail is complete", async () => {
    const native = nativeCalls();
    const read = useSessionStore.getState().initFromSession();
    native.last("tessarond_get_session").resolve(noProfile);
    await read;
    expect(useSessionStore.getState()).toMatchObject({ sessionActive: true, profileUnavailable: true, user: null });

    await vi.advanceTimersByTimeAsync(RETRY_MS - 1);
    expect(native.of("tessarond_get_session")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(native.of("tessarond_get_session")).toHaveLength(2);
    native.last("tessarond_get_session").reject("red caída");
    await vi.advanceTimersByTimeAsync(RETRY_MS);
    expect(native.of("tessarond_get_session")).toHaveLength(3);
    native.last("tessarond_get_session").resolve({ ...profile, user_email: "", user_name: "" });
    await settle();
    expect(useSessionStore.getState()).toMatchObject({ profileUnavailable: false, user: { id: "u-1", email: "", name: "" } });

    await vi.advanceTimersByTimeAsync(5 * RETRY_MS);
    expect(native.of("tessarond_get_session")).toHaveLength(3);
  });

  test("logout clears both stores and drops a session answer begun before it", async () => {
    const native = nativeCalls();
    useSessionStore.setState({ sessionActive: true, profileUnavailable: true });
    useCloudDataStore.setState({ hasApiAccess: true, data: data(1) });
    const early = useSessionStore.getState().initFromSession();
    const load = useCloudDataStore.getState().loadData();

    const out = useSessionStore.getState().logout();
    native.last("tessarond_logout").reject("sin archivo");
    await out;
    expect(useSessionStore.getState()).toMatchObject({ sessionActive: false, profileUnavailable: false, user: null, hasApiToken: false, sessionExpiresAt: null });
    expect(useCloudDataStore.getState()).toMatchObject({ hasApiAccess: false, data: null, loading: false });

    native.last("tessarond_get_session").resolve(profile);
    native.last("tessarond_load_data").resolve(data(5));
    await early;
    await load;
    expect(useSessionStore.getState()).toMatchObject({ sessionActive: false, user: null });
    expect(useCloudDataStore.getState()).toMatchObject({ hasApiAccess: false, data: null, loading: false });

    // The retry that was running finds no session and asks nothing.
    await vi.advanceTimersByTimeAsync(RETRY_MS);
    expect(native.of("tessarond_get_session")).toHaveLength(1);
  });
});

describe("cloud data store", () => {
  test.each([
    ["no session", null],
    ["no token", { ...profile, has_api_token: false }],
  ])("%s: no data and no load", async (_name, answer) => {
    const native = nativeCalls();
    useCloudDataStore.setState({ data: data(1), hasApiAccess: true });
    const init = useCloudDataStore.getState().init();
    native.last("tessarond_get_session").resolve(answer);
    await init;
    expect(native.of("tessarond_load_data")).toHaveLength(0);
    expect(useCloudDataStore.getState()).toMatchObject({ data: null, hasApiAccess: false });
  });

  test("a token loads the data with an empty argument object; a failed load clears it and is passed on", async () => {
    const native = nativeCalls();
    const init = useCloudDataStore.getState().init();
    native.last("tessarond_get_session").resolve(profile);
    await settle();
    expect(useCloudDataStore.getState()).toMatchObject({ hasApiAccess: true, loading: true });
    expect(native.last("tessarond_load_data").args).toEqual({});
    native.last("tessarond_load_data").resolve(data(3));
    await init;
    expect(useCloudDataStore.getState()).toMatchObject({ hasApiAccess: true, loading: false, data: data(3) });

    const quiet = vi.spyOn(console, "error").mockImplementation(() => {});
    const refresh = useCloudDataStore.getState().loadData();
    expect(useCloudDataStore.getState()).toMatchObject({ loading: true, data: data(3) });
    native.last("tessarond_load_data").reject("Backups API returned status 500");
    await expect(refresh).rejects.toBe("Backups API returned status 500");
    expect(useCloudDataStore.getState()).toMatchObject({ hasApiAccess: false, loading: false, data: null });
    expect(quiet).toHaveBeenCalledWith("tessarond_load_data:", "Backups API returned status 500");
    quiet.mockRestore();
  });

  test("overlapping loads: the latest begun decides, whatever ends first", async () => {
    const native = nativeCalls();
    const store = useCloudDataStore.getState();
    const older = store.loadData();
    const newer = store.loadData();
    const [first, second] = native.of("tessarond_load_data");

    second!.resolve(data(2));
    await newer;
    expect(useCloudDataStore.getState()).toMatchObject({ data: data(2), loading: false, hasApiAccess: true });
    first!.resolve(data(1));
    await older;
    expect(useCloudDataStore.getState().data).toEqual(data(2));

    const third = store.loadData();
    const fourth = store.loadData();
    const [, , a, b] = native.of("tessarond_load_data");
    a!.reject("tarde");
    await expect(third).resolves.toBeUndefined();
    expect(useCloudDataStore.getState()).toMatchObject({ loading: true, hasApiAccess: true, data: data(2) });
    b!.resolve(data(4));
    await fourth;
    expect(useCloudDataStore.getState()).toMatchObject({ loading: false, data: data(4) });
  });
});
