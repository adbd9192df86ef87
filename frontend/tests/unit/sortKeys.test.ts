import { describe, expect, test } from "vitest";
import { POOLED, SortKeys, TEXT, key_compare } from "../../src/query/grid/sortKeys";

// The packed key settles most comparisons of a sort without reading the
// keys: it may only ever agree with the full comparison. Checked on random
// cells of every shape, from a seeded generator so that a failure names the
// seed that shows it again.

/** A small seeded generator (mulberry32): the same seed, the same cells. */
function random(seed: number) {
  let s = seed >>> 0;
  const next = () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const below = (n: number) => Math.floor(next() * n);
  const pick = <T>(items: readonly T[]) => items[below(items.length)]!;
  return { below, pick };
}

// Pieces on both sides of every boundary of the packed symbols: characters
// below "0", between "9" and "a", above "z" and beyond ASCII, upper case,
// and digit runs around the packed length and the long-run length, with
// leading zeros.
const CHARACTERS = [" ", "\t", "!", "+", ",", "-", ".", "/", ":", "@", "A", "Z", "[", "_", "`", "a", "m", "z", "{", "~", "\u007f"];
const BEYOND_ASCII = ["é", "É", "ñ", "ß", "€", "😀", "İ", "\u212a", "\u00a0"];

function cells(seed: number, count: number): string[] {
  const { below, pick } = random(seed);
  const digits = (n: number) => Array.from({ length: n }, () => String(below(10))).join("");
  const run = () => "0".repeat(below(4) === 0 ? below(4) : 0) + digits(1 + below(below(3) === 0 ? 12 : 4));
  const piece = (): string => {
    const roll = below(10);
    if (roll < 4) return run();
    if (roll < 9) return pick(CHARACTERS);
    return pick(BEYOND_ASCII);
  };
  const number = () => {
    const blank = () => (below(5) === 0 ? " " : "");
    const fraction = below(2) === 0 ? `.${run()}${"0".repeat(below(3))}` : "";
    return `${blank()}${below(2) === 0 ? "-" : ""}${run()}${fraction}${blank()}`;
  };
  const text = () => Array.from({ length: 1 + below(8) }, piece).join("");
  // Cells that share their first symbols, so that packed keys tie and the
  // full comparison decides, or differ only near the packed key's end.
  // Among them numbers, which also stand alone, and texts that start as one
  // of them does and go on differently from some point ("12." and "/x").
  const prefixes = Array.from({ length: 16 }, () => (below(3) === 0 ? text() : number()));
  return Array.from({ length: count }, () => {
    const roll = below(10);
    if (roll < 2) return number();
    if (roll < 4) return text();
    const prefix = pick(prefixes);
    if (roll < 5) return prefix;
    if (roll < 7) return prefix.slice(0, below(prefix.length + 1)) + pick(CHARACTERS) + text();
    return below(2) === 0 ? prefix + text() : prefix + run();
  });
}

const sign = (n: number) => (n < 0 ? -1 : n > 0 ? 1 : 0);

/** The keys of `values` as a sort makes them: from their texts, or from their UTF-8 bytes. */
function keys_of(values: readonly string[], from: "texts" | "bytes") {
  const keys = new SortKeys(values.length);
  const encoder = new TextEncoder();
  const bytes = values.map((v) => encoder.encode(v));
  values.forEach((v, p) => {
    if (from === "texts") keys.putText(p, v);
    else keys.putBytes(p, bytes[p]!, 0, bytes[p]!.length, () => v);
  });
  // Position p's key: its kind and the array that holds it, with its span.
  const key = (p: number): [number, ArrayLike<number>, number, number] => {
    const kind = keys.kinds[p]!;
    if (kind & POOLED) {
      const pool = keys.pool!;
      return [kind & 3, pool.units, pool.start[p]!, pool.start[p]! + pool.length[p]!];
    }
    if (kind === TEXT) return [kind, bytes[p]!, 0, bytes[p]!.length];
    return [kind, bytes[p]!, keys.skip![p]!, bytes[p]!.length - keys.cut![p]!];
  };
  /** The full comparison, token by token, with no shortcut. */
  const full = (a: number, b: number) => sign(key_compare(...key(a), ...key(b)));
  return { keys, full };
}

describe("the packed key", () => {
  const SEEDS = [1, 2, 3, 20261217];
  test.each(SEEDS.flatMap((seed) => (["texts", "bytes"] as const).map((from) => [seed, from] as const)))(
    "agrees with the full comparison both ways, seed %i, keys from the %s",
    (seed, from) => {
      const all = cells(seed, 1500);
      // Keys from bytes are made for ASCII cells only; the others are keyed from their texts.
      // eslint-disable-next-line no-control-regex
      const values = from === "bytes" ? all.filter((v) => /^[\u0000-\u007f]*$/.test(v)) : all;
      const { keys, full } = keys_of(values, from);
      let decided = 0;
      let numbers = 0;
      for (let a = 0; a < values.length; a++) {
        for (let b = a + 1; b < values.length; b++) {
          const ab = full(a, b);
          const ba = full(b, a);
          const shown = () => `seed ${seed}: ${JSON.stringify(values[a])} against ${JSON.stringify(values[b])}`;
          if (ab !== -ba) expect.fail(`the full comparison is not antisymmetric, ${shown()}`);
          const packed = sign(keys.packed[a]! - keys.packed[b]!);
          if (packed !== 0) {
            decided++;
            if (packed !== ab) expect.fail(`packed ${packed}, full ${ab}, ${shown()}`);
            continue;
          }
          // Equal packed keys of two numbers: their doubles decide when they differ.
          const na = keys.numbers?.[a];
          const nb = keys.numbers?.[b];
          if ((keys.kinds[a]! & 3) !== TEXT && (keys.kinds[b]! & 3) !== TEXT && na !== nb) {
            numbers++;
            if (sign(na! - nb!) !== ab) expect.fail(`doubles ${na} and ${nb}, full ${ab}, ${shown()}`);
          }
        }
      }
      // The cells meet both shortcuts, and leave the full comparison pairs of its own.
      const pairs = (values.length * (values.length - 1)) / 2;
      expect(decided).toBeGreaterThan(pairs / 2);
      expect(decided).toBeLessThan(pairs);
      expect(numbers).toBeGreaterThan(0);
    },
    60_000,
  );
});
