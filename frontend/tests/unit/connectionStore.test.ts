import { expect, test } from "vitest";
import { useConnectionStore } from "../../src/lib/connectionStore";

test("openConnectionModal takes only an id; anything else opens a new connection", () => {
  const { openConnectionModal } = useConnectionStore.getState();
  openConnectionModal("c9");
  expect(useConnectionStore.getState().editingConnectionId).toBe("c9");
  // A click handler passed directly would hand over its event object.
  (openConnectionModal as (x: unknown) => void)({ type: "click" });
  expect(useConnectionStore.getState()).toMatchObject({ showConnectionModal: true, editingConnectionId: null });
  useConnectionStore.getState().closeConnectionModal();
  expect(useConnectionStore.getState()).toMatchObject({ showConnectionModal: false, editingConnectionId: null });
});
