import { afterEach, describe, expect, test } from "vitest";
import { createRequestScope } from "../../src/lib/requestScope";

// A stand-in bridge whose answers the test releases one by one, in any order.
function slowBridge() {
  const pending: { cmd: string; args: unknown; resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
  (globalThis as { window?: unknown }).window = {
    __TESSAROND_BRIDGE__: {
      invoke: (cmd: string, args: unknown) =>
        new Promise((resolve, reject) => pending.push({ cmd, args, resolve, reject })),
      listen: () => () => {},
    },
  };
  return pending;
}

/** Lets every answer released so far run through its handlers. */
const settle = () => new Promise((r) => setTimeout(r, 0));

/** What a screen does with a request: keeps the answer or the failure it was given. */
function track(promise: Promise<unknown>) {
  const seen: { answer?: unknown; failure?: unknown; ended: boolean } = { ended: false };
  promise.then(
    (a) => ((seen.answer = a), (seen.ended = true)),
    (e) => ((seen.failure = e), (seen.ended = true)),
  );
  return seen;
}

afterEach(() => {
  delete (globalThis as { window?: unknown }).window;
});

describe("request scope", () => {
  test.each([
    ["the newer answers first", [1, 0]],
    ["the older answers first", [0, 1]],
  ])("the newest request of a lane wins: %s", async (_name, order) => {
    const pending = slowBridge();
    const scope = createRequestScope("db");
    const first = scope.begin();
    const older = track(first.invoke("list_tables", { connectionId: "c", database: "a" }));
    const second = scope.begin();
    const newer = track(second.invoke("list_tables", { connectionId: "c", database: "b" }));
    expect([first.current, second.current]).toEqual([false, true]);
    for (const i of order) pending[i]!.resolve([`answer ${i}`]);
    await settle();
    expect(older).toEqual({ ended: false });
    expect(newer).toEqual({ answer: ["answer 1"], ended: true });
    expect(second.key).toBe("db");
  });

  test("lanes do not overtake each other", async () => {
    const pending = slowBridge();
    const scope = createRequestScope();
    const rows = track(scope.begin("rows").invoke("list_tables", { connectionId: "c", database: "a" }));
    const sizes = track(scope.begin("sizes").invoke("list_databases", { connectionId: "c" }));
    pending[0]!.resolve(["t"]);
    pending[1]!.resolve(["d"]);
    await settle();
    expect([rows.answer, sizes.answer]).toEqual([["t"], ["d"]]);
  });

  test("a closed scope takes nothing: neither answers, failures, nor requests begun after", async () => {
    const pending = slowBridge();
    const scope = createRequestScope(7);
    const request = scope.begin();
    const answered = track(request.invoke("list_connections"));
    const failed = track(scope.begin("other").invoke("list_connections"));
    scope.close();
    const late = scope.begin();
    const afterClose = track(late.invoke("list_connections"));
    expect([scope.open, request.current, late.current]).toEqual([false, false, false]);
    pending[0]!.resolve([]);
    pending[1]!.reject("Conexión perdida");
    pending[2]!.resolve([]);
    await settle();
    expect([answered, failed, afterClose]).toEqual([{ ended: false }, { ended: false }, { ended: false }]);
  });

  test("a failure of an old request is not shown as the new one's", async () => {
    const pending = slowBridge();
    const scope = createRequestScope();
    const old = track(scope.begin().invoke("connect_db", { connectionId: "a" }));
    const fresh = track(scope.begin().invoke("connect_db", { connectionId: "b" }));
    pending[0]!.reject("Access denied for user 'a'");
    await settle();
    expect([old.ended, fresh.ended]).toEqual([false, false]);
    pending[1]!.reject("Unknown database 'b'");
    await settle();
    expect(fresh).toEqual({ failure: "Unknown database 'b'", ended: true });
    expect(old.ended).toBe(false);
  });

  test("invokeToEnd always settles, and tells whether its request is still current", async () => {
    const pending = slowBridge();
    const scope = createRequestScope();
    const request = scope.begin();
    const done = request.invokeToEnd("tessarond_emergency_backup", { token: "t", databaseId: "8" });
    scope.close();
    pending[0]!.resolve("Copia iniciada");
    await expect(done).resolves.toBe("Copia iniciada");
    expect(request.current).toBe(false);
    expect(pending[0]!.args).toEqual({ token: "t", databaseId: "8" });
  });
});
