import { describe, expect, test } from "vitest";
import type { ColumnInfo, ForeignKeyInfo } from "../../src/lib/commands";
import {
  column_badge,
  diagram_links,
  export_layout,
  EXPORT_MARGIN,
  EXPORT_MARGIN_BOTTOM,
  foreign_key_columns,
  grid_position,
  map_limited,
  watermark_name,
  type CardBox,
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

describe("the picture's layout", () => {
  const card = (id: string, x: number, y: number, shownHeight: number, fullHeight = shownHeight, width = 220): CardBox => ({
    id,
    x,
    y,
    width,
    shownHeight,
    fullHeight,
  });
  const placed = (cards: CardBox[]) => Object.fromEntries(export_layout(cards).positions);

  test("rows under a grown card move down by its growth and stay level; its neighbours stay", () => {
    const grid = [
      card("a", 0, 0, 190, 420),
      card("b", 300, 0, 100),
      card("c", 0, 220, 100),
      card("d", 300, 220, 190, 300),
      card("e", 0, 440, 100),
    ];
    expect(placed(grid)).toEqual({
      a: { x: 0, y: 0 },
      b: { x: 300, y: 0 },
      c: { x: 0, y: 220 + 230 },
      d: { x: 300, y: 220 + 230 },
      // Below the row whose tallest growth is d's 110, on top of a's 230.
      e: { x: 0, y: 440 + 230 + 110 },
    });
  });

  test("a card dragged beside a grown one keeps its place; one dragged under it moves", () => {
    expect(placed([card("tall", 0, 0, 190, 600), card("beside", 300, 150, 100), card("under", 40, 200, 100)])).toEqual({
      tall: { x: 0, y: 0 },
      beside: { x: 300, y: 150 },
      under: { x: 40, y: 200 + 410 },
    });
  });

  test("nothing grown: the screen's places, framed with the margins around every card", () => {
    const cards = [card("a", -50, 10, 120, 120, 240), card("b", 300, 400, 80)];
    const { positions, frame } = export_layout(cards);
    expect(Object.fromEntries(positions)).toEqual({ a: { x: -50, y: 10 }, b: { x: 300, y: 400 } });
    expect(frame).toEqual({
      x: -50 - EXPORT_MARGIN,
      y: 10 - EXPORT_MARGIN,
      width: 520 + 50 + 2 * EXPORT_MARGIN,
      height: 480 - 10 + EXPORT_MARGIN + EXPORT_MARGIN_BOTTOM,
    });
  });

  test("the frame reaches the bottom of the longest whole list, in whole units", () => {
    const { frame } = export_layout([card("a", 0.5, 0.25, 190, 700.5), card("b", 300, 0, 100, 100, 219.2)]);
    expect(frame.x).toBe(-40);
    expect(frame.y).toBe(-40);
    expect(frame.width).toBe(Math.ceil(300 + 219.2 + 40) + 40);
    expect(frame.height).toBe(Math.ceil(0.25 + 700.5 + EXPORT_MARGIN_BOTTOM) + 40);
  });
});
