import { describe, expect, test } from "vitest";
import { ask_confirm, typedTextMatches, useConfirmStore } from "../../src/lib/confirmStore";

describe("ask_confirm", () => {
  test("a second question answers the first one false and takes its place", async () => {
    const first = ask_confirm({ title: "Uno" });
    const second = ask_confirm({ title: "Dos" });
    await expect(first).resolves.toBe(false);
    expect(useConfirmStore.getState().options?.title).toBe("Dos");
    useConfirmStore.getState().respond(true);
    await expect(second).resolves.toBe(true);
    expect(useConfirmStore.getState()).toMatchObject({ open: false, options: null, resolve: null });
  });

  test.each([
    [{ requireText: "clientes" }, "clientes", true],
    [{ requireText: " clientes " }, "  clientes", true],
    [{ requireText: "clientes" }, "Clientes", false],
    [{ requireText: "clientes" }, "", false],
    [{ requireText: "   " }, "", true],
    [{}, "", true],
  ])("required %j typed %j matches: %s", (options, typed, expected) => {
    expect(typedTextMatches(options, typed)).toBe(expected);
  });
});
