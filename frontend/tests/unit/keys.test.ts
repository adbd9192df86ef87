import { describe, expect, it } from "vitest";
import { shortcut_text } from "../../src/lib/keys";

const press = (key: string, mods: Partial<Record<"ctrlKey" | "metaKey" | "altKey" | "shiftKey", boolean>> = {}) => ({
  key,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  ...mods,
});

describe("the shortcut text of a key press", () => {
  it.each([
    [press("Insert"), "Ins"],
    [press("c", { ctrlKey: true }), "Ctrl+C"],
    [press("C", { ctrlKey: true }), "Ctrl+C"],
    [press("v", { metaKey: true }), "Ctrl+V"],
    [press("Delete", { ctrlKey: true }), "Ctrl+Del"],
    [press("Delete"), "Del"],
    [press("F5"), "F5"],
    [press("Enter"), "Enter"],
    [press("Escape"), "Esc"],
    // A plain letter is typing, not a shortcut; Shift or Alt make another one.
    [press("c"), null],
    [press("c", { ctrlKey: true, shiftKey: true }), null],
    [press("Delete", { ctrlKey: true, altKey: true }), null],
    [press("F6"), null],
  ])("%j is %s", (e, text) => {
    expect(shortcut_text(e)).toBe(text);
  });
});
