import { expect, test } from "vitest";
import { useFrameStore } from "../../src/lib/frameStore";

test("opening a table points the monitor at its connection and database", () => {
  useFrameStore.getState().openTable("c1", "shop", "pedidos");
  expect(useFrameStore.getState()).toMatchObject({
    activeView: "table",
    activeTableView: { connectionId: "c1", database: "shop", table: "pedidos" },
    activeDatabaseView: { connectionId: "c1", database: "shop" },
    monitorContext: { connectionId: "c1", database: "shop" },
  });
});
