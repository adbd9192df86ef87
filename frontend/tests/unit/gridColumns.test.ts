import { describe, expect, test } from "vitest";
import { COLUMN_OVERSCAN, column_offsets, visible_columns } from "../../src/query/grid/gridModel";

describe("the columns drawn", () => {
  const even = column_offsets(Array.from({ length: 400 }, () => 150));
  const mixed = column_offsets([48, 800, 100, 100, 100, 800, 48]);

  test("offsets run from 0 to the whole width", () => {
    expect(mixed).toEqual([0, 48, 848, 948, 1048, 1148, 1948, 1996]);
    expect(column_offsets([])).toEqual([0]);
  });

  test.each([
    // offsets, left edge, view width → first, last
    { name: "the start", offsets: even, at: 0, width: 600, first: 0, last: 5 + COLUMN_OVERSCAN },
    { name: "the middle", offsets: even, at: 300 * 150 + 10, width: 600, first: 300 - COLUMN_OVERSCAN, last: 305 + COLUMN_OVERSCAN },
    { name: "the end", offsets: even, at: 400 * 150 - 600, width: 600, first: 396 - COLUMN_OVERSCAN, last: 400 },
    { name: "left of the first (behind the row numbers)", offsets: even, at: -44, width: 600, first: 0, last: 4 + COLUMN_OVERSCAN },
    { name: "a view inside one wide column", offsets: mixed, at: 100, width: 300, first: 0, last: 2 + COLUMN_OVERSCAN },
    { name: "a view ending on a column's edge", offsets: mixed, at: 948, width: 100, first: 0, last: 7 },
    { name: "no columns", offsets: [0], at: 0, width: 600, first: 0, last: 0 },
    { name: "a view not measured yet", offsets: even, at: 0, width: 0, first: 0, last: 1 + COLUMN_OVERSCAN },
  ])("$name", ({ offsets, at, width, first, last }) => {
    expect(visible_columns(offsets, at, width)).toEqual({ first, last });
  });
});
