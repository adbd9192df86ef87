import { describe, expect, test } from "vitest";
import { COLUMN_OVERSCAN, COLUMN_STEP, column_offsets, visible_columns } from "../../src/query/grid/gridModel";

describe("the columns drawn", () => {
  const even = column_offsets(Array.from({ length: 400 }, () => 150));
  const mixed = column_offsets([48, 800, 100, 100, 100, 800, 48]);

  test("offsets run from 0 to the whole width", () => {
    expect(mixed).toEqual([0, 48, 848, 948, 1048, 1148, 1948, 1996]);
    expect(column_offsets([])).toEqual([0]);
  });

  // The window before widening to COLUMN_STEP: [left - overscan, right + overscan).
  const down = (n: number) => Math.floor(Math.max(0, n) / COLUMN_STEP) * COLUMN_STEP;
  const up = (n: number, count: number) => Math.min(count, Math.ceil(n / COLUMN_STEP) * COLUMN_STEP);
  test.each([
    // offsets, left edge, view width → first, last
    { name: "the start", offsets: even, at: 0, width: 600, first: 0, last: up(5 + COLUMN_OVERSCAN, 400) },
    { name: "the middle", offsets: even, at: 300 * 150 + 10, width: 600, first: down(300 - COLUMN_OVERSCAN), last: up(305 + COLUMN_OVERSCAN, 400) },
    { name: "the end", offsets: even, at: 400 * 150 - 600, width: 600, first: down(396 - COLUMN_OVERSCAN), last: 400 },
    { name: "left of the first (behind the row numbers)", offsets: even, at: -44, width: 600, first: 0, last: up(4 + COLUMN_OVERSCAN, 400) },
    { name: "a view inside one wide column", offsets: mixed, at: 100, width: 300, first: 0, last: up(2 + COLUMN_OVERSCAN, 7) },
    { name: "a view ending on a column's edge", offsets: mixed, at: 948, width: 100, first: 0, last: 7 },
    { name: "no columns", offsets: [0], at: 0, width: 600, first: 0, last: 0 },
    { name: "a view not measured yet", offsets: even, at: 0, width: 0, first: 0, last: up(1 + COLUMN_OVERSCAN, 400) },
  ])("$name", ({ offsets, at, width, first, last }) => {
    expect(visible_columns(offsets, at, width)).toEqual({ first, last });
  });

  test("a sideways scroll changes the columns drawn only every few columns", () => {
    const seen = new Set<string>();
    for (let x = 150 * 100; x < 150 * 140; x += 10) {
      const { first, last } = visible_columns(even, x, 600);
      expect(first % COLUMN_STEP).toBe(0);
      // Every column in view is drawn.
      expect(first * 150).toBeLessThanOrEqual(x);
      expect(last * 150).toBeGreaterThanOrEqual(x + 600);
      seen.add(`${first}-${last}`);
    }
    // The first and the last column each move once a step: 40 columns passed, 2 × 10 changes.
    expect(seen.size).toBeLessThanOrEqual(2 * (40 / COLUMN_STEP) + 1);
  });
});
