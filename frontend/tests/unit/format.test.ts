import { expect, test } from "vitest";
import { format_bytes } from "../../src/lib/format";

test.each([
  [0, "0 B"],
  [1023, "1023 B"],
  [1024, "1.0 KB"],
  [1536, "1.5 KB"],
  [1024 * 1024 - 1, "1024.0 KB"],
  [1024 * 1024, "1.0 MB"],
  [5.25 * 1024 * 1024, "5.3 MB"],
  [1024 ** 3, "1.00 GB"],
  [3.5 * 1024 ** 4, "3584.00 GB"],
])("format_bytes(%d) is %s", (bytes, text) => {
  expect(format_bytes(bytes)).toBe(text);
});
