import { describe, expect, test } from "vitest";
import type { MonitorProcess, QueryQueue } from "../../src/lib/commands";
import { filter_queue, format_uptime_short } from "../../src/query/monitorModel";

describe("format_uptime_short", () => {
  test.each([
    [0, "0m"],
    [59, "0m"],
    [60, "1m"],
    [3600, "1h 0m"],
    [3661, "1h 1m"],
    [86400, "1d 0h 0m"],
    [90061, "1d 1h 1m"],
  ])("%d s is %s", (n, text) => {
    expect(format_uptime_short(n)).toBe(text);
  });
});

function p(id: number, db: string | null): MonitorProcess {
  return { id, user: "u", host: "h", db, command: "Query", time: 1, state: "", info: null, category: "running" };
}

describe("filter_queue", () => {
  const queue: QueryQueue = {
    threads_running: 9,
    threads_connected: 9,
    table_locks_waited: 0,
    running: [p(1, "shop"), p(2, "SHOP"), p(3, "other"), p(4, null)],
    waiting: [p(5, null), p(6, "Shop")],
    queued: [p(7, "other")],
  };
  const ids = (l: MonitorProcess[]) => l.map((x) => x.id);

  test("a database keeps its own processes, compared trimmed and without case", () => {
    const lists = filter_queue(queue, "  Shop ");
    expect(ids(lists.running)).toEqual([1, 2]);
    expect(ids(lists.waiting)).toEqual([6]);
    expect(ids(lists.queued)).toEqual([]);
  });

  test.each([null, undefined, "", "   "])("no database (%j) keeps the lists whole", (db) => {
    const lists = filter_queue(queue, db);
    expect(ids(lists.running)).toEqual([1, 2, 3, 4]);
    expect(ids(lists.waiting)).toEqual([5, 6]);
    expect(ids(lists.queued)).toEqual([7]);
  });
});
