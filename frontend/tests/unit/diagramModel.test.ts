import { describe, expect, test } from "vitest";
import type { ColumnInfo, ForeignKeyInfo } from "../../src/lib/commands";
import {
  column_badge,
  diagram_links,
  foreign_key_columns,
  grid_position,
  map_limited,
  watermark_name,
  type DiagramTable,
} from "../../src/query/diagramModel";

function col(name: string, key = ""): ColumnInfo {
  return { name, type: "int", nullable: false, key, default_val: null, extra: "", comment: "", charset: null, collation: null };
}
function fk(name: string, columns: string[], referenced_table: string): ForeignKeyInfo {
  return { name, columns, referenced_table, referenced_columns: columns, on_update: "RESTRICT", on_delete: "RESTRICT" };
}

describe("diagram layout and links", () => {
  test.each([
    [0, 1, { x: 0, y: 0 }],
    [3, 10, { x: 3 * 300, y: 0 }],
    [4, 10, { x: 0, y: 220 }],
    [59, 60, { x: 3 * 300, y: 7 * 220 }],
    [5, 0, { x: 0, y: 5 * 220 }],
  ])("table %d of %d sits at %j", (i, n, at) => {
    expect(grid_position(i, n)).toEqual(at);
  });

  test("links go to drawn tables only, labelled with their columns", () => {
    const tables: DiagramTable[] = [
      { name: "orders", columns: [], foreignKeys: [fk("fk_cust", ["cust_id", "region"], "customers"), fk("fk_gone", ["x"], "elsewhere")] },
      { name: "customers", columns: [], foreignKeys: [] },
    ];
    expect(diagram_links(tables)).toEqual([{ id: "orders-fk_cust", source: "orders", target: "customers", label: "cust_id, region" }]);
  });

  test("badges: PK from the key, FK from the foreign keys' columns, PK first", () => {
    const t: DiagramTable = { name: "t", columns: [], foreignKeys: [fk("f", ["a", "id"], "u")] };
    const fks = foreign_key_columns(t);
    expect(column_badge(col("id", "PRI"), fks)).toBe("PK");
    expect(column_badge(col("a"), fks)).toBe("FK");
    expect(column_badge(col("indexed", "MUL"), fks)).toBe(null);
  });
});

describe("watermark name", () => {
  test.each([
    ["x".repeat(48), "x".repeat(48)],
    ["x".repeat(49), "x".repeat(45) + "…"],
    ["y".repeat(60), "y".repeat(45) + "…"],
  ])("%s", (name, shown) => {
    expect(watermark_name(name)).toBe(shown);
  });
});

describe("map_limited", () => {
  test("keeps order and never runs more than the limit at once", async () => {
    let running = 0;
    let most = 0;
    const out = await map_limited([...Array(30).keys()], 8, async (i) => {
      running++;
      most = Math.max(most, running);
      await new Promise((r) => setTimeout(r, (i * 7) % 5));
      running--;
      return i * 2;
    });
    expect(out).toEqual([...Array(30).keys()].map((i) => i * 2));
    expect(most).toBe(8);
  });

  test("a failure rejects and starts nothing more", async () => {
    const started: number[] = [];
    await expect(
      map_limited([0, 1, 2, 3, 4, 5], 2, async (i) => {
        started.push(i);
        await Promise.resolve();
        if (i === 1) throw new Error("boom");
        return i;
      }),
    ).rejects.toThrow("boom");
    expect(started.length).toBeLessThan(6);
  });
});
