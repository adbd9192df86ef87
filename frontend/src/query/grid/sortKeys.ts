import type { TableColumns } from "../../lib/bridge";
import { looks_numeric, type Cell } from "../../lib/rowSql";

// The order of a sorted column, one for every sort: direct or in slices, of
// rows in a list or in columns.
//
// Null and empty cells come first. Every other cell is a sequence of tokens,
// and two cells compare token by token, a sequence that ends first being the
// smaller one:
// - a text's tokens are its characters, lower-cased and with accents taken
//   off, except that each run of ASCII digits is one token, which compares
//   with another run by its value (leading zeros do not count) and with a
//   character as a digit does;
// - a plain number (looks_numeric) has the tokens of its value written
//   plainly: its integer part as a digit run, followed by "." and its
//   fraction when it has one; below zero, "-" and its magnitude instead. The
//   fraction and the magnitude are each one token, which compares with its
//   like by value (a magnitude in reverse, so that -10 < -5) and comes after
//   every character below "0" and before every digit run.
// Every pair of tokens compares in one order, so the cells do too: the order
// is total and transitive whatever mix a column holds ("1.10" < "1.5" <
// "1.7x"; "-10" < "-5" < "-7a"), texts keep their natural order, and
// numbers come in the order of their exact values, at any length. Equal
// cells keep their order.

export const isDigit = (c: number) => c >= 48 && c <= 57;
/** What String.prototype.trim takes off in ASCII. */
export const isSpaceCode = (c: number) => c === 32 || (c >= 9 && c <= 13);

/**
 * A text's key: lower-cased, accents taken off, so that keys compare as
 * Intl.Collator(undefined, { numeric: true, sensitivity: "base" }) orders
 * letters, digits and blanks, at a fraction of its cost.
 */
export function text_key(v: string): string {
  // eslint-disable-next-line no-control-regex
  const plain = /[^\u0000-\u007f]/.test(v) ? v.normalize("NFD").replace(/[\u0300-\u036f]/g, "") : v;
  return plain.toLowerCase();
}

export const EMPTY = 0;
export const TEXT = 1;
/** A plain number of zero or more. */
export const NUMBER = 2;
/** A plain number below zero. */
export const NEGATIVE = 3;
/** With a kind: the key is in the pool, not the result's bytes. */
export const POOLED = 4;

/**
 * Whether u[start, end) is a plain number: blanks around it, an optional
 * "-", digits, and an optional "." followed by digits. Answers TEXT when it
 * is not, else NEGATIVE or NUMBER, with the span of its magnitude written
 * plainly in `out`: from its integer part without leading zeros ("0" for
 * none) to its fraction without trailing zeros, the point left out when no
 * fraction is left. "-0.00" is zero, a NUMBER.
 */
export function number_span(u: ArrayLike<number>, start: number, end: number, out: Int32Array): number {
  while (start < end && isSpaceCode(u[start]!)) start++;
  while (end > start && isSpaceCode(u[end - 1]!)) end--;
  let i = start;
  const minus = i < end && u[i] === 45;
  if (minus) i++;
  const first = i;
  while (i < end && isDigit(u[i]!)) i++;
  if (i === first) return TEXT;
  const whole = i;
  let last = i;
  if (i < end && u[i] === 46) {
    const point = ++i;
    while (i < end && isDigit(u[i]!)) i++;
    if (i === point) return TEXT;
    last = i;
    while (last > point && u[last - 1] === 48) last--;
    if (last === point) last = whole;
  }
  if (i !== end) return TEXT;
  let s = first;
  while (s < whole - 1 && u[s] === 48) s++;
  out[0] = s;
  out[1] = last;
  const zero = last === whole && u[s] === 48;
  return minus && !zero ? NEGATIVE : NUMBER;
}

/** The end of the digit run at i, and i moved past its leading zeros (the last digit kept): [start, end]. */
function digit_run(u: ArrayLike<number>, i: number, n: number, out: Int32Array): void {
  let e = i;
  while (e < n && isDigit(u[e]!)) e++;
  while (i < e - 1 && u[i] === 48) i++;
  out[0] = i;
  out[1] = e;
}

/** Two digit runs without leading zeros by value: a longer one is larger. */
function run_compare(a: ArrayLike<number>, i: number, ie: number, b: ArrayLike<number>, j: number, je: number): number {
  if (ie - i !== je - j) return ie - i - (je - j);
  for (; i < ie; i++, j++) {
    const d = a[i]! - b[j]!;
    if (d !== 0) return d;
  }
  return 0;
}

const runA = new Int32Array(2);
const runB = new Int32Array(2);

/** Two texts' keys given as character codes (A-Z read as a-z): the order of the same texts lower-cased. */
export function natural_units(a: ArrayLike<number>, i: number, n: number, b: ArrayLike<number>, j: number, m: number): number {
  while (i < n && j < m) {
    let ca = a[i]!;
    let cb = b[j]!;
    if (isDigit(ca) && isDigit(cb)) {
      digit_run(a, i, n, runA);
      digit_run(b, j, m, runB);
      const c = run_compare(a, runA[0]!, runA[1]!, b, runB[0]!, runB[1]!);
      if (c !== 0) return c;
      i = runA[1]!;
      j = runB[1]!;
      continue;
    }
    if (ca >= 65 && ca <= 90) ca += 32;
    if (cb >= 65 && cb <= 90) cb += 32;
    if (ca !== cb) return ca - cb;
    i++;
    j++;
  }
  return n - i - (m - j);
}

/** Two magnitudes written plainly (number_span): integer parts by length, then digit by digit on to the fractions. */
function magnitude_compare(a: ArrayLike<number>, i: number, n: number, b: ArrayLike<number>, j: number, m: number): number {
  let ie = i;
  while (ie < n && a[ie] !== 46) ie++;
  let je = j;
  while (je < m && b[je] !== 46) je++;
  if (ie - i !== je - j) return ie - i - (je - j);
  for (; i < n && j < m; i++, j++) {
    const d = a[i]! - b[j]!;
    if (d !== 0) return d;
  }
  return n - i - (m - j);
}

/** A number's fraction or magnitude token against a text's token that starts with `c`. */
const number_token_against = (c: number) => (c < 48 ? 1 : -1);

/**
 * A plain number (its kind and its magnitude a[i, n) from number_span)
 * against a text's key t[j, m), token by token.
 */
function number_text_compare(kind: number, a: ArrayLike<number>, i: number, n: number, t: ArrayLike<number>, j: number, m: number): number {
  if (j === m) return 1;
  if (kind === NEGATIVE) {
    // "-" and the magnitude.
    const c = t[j]!;
    if (c !== 45) return isDigit(c) ? -1 : 45 - c;
    return j + 1 === m ? 1 : number_token_against(t[j + 1]!);
  }
  // The integer part, a digit run.
  if (!isDigit(t[j]!)) return t[j]! < 48 ? 1 : -1;
  let ie = i;
  while (ie < n && a[ie] !== 46) ie++;
  digit_run(t, j, m, runB);
  const c = run_compare(a, i, ie, t, runB[0]!, runB[1]!);
  if (c !== 0) return c;
  j = runB[1]!;
  if (ie === n) return j === m ? 0 : -1;
  // "." and the fraction.
  if (j === m) return 1;
  if (t[j] !== 46) return 46 - t[j]!;
  return j + 1 === m ? 1 : number_token_against(t[j + 1]!);
}

/** Two non-empty keys of the given kinds, each as character codes from its start to its end. */
export function key_compare(
  ka: number,
  a: ArrayLike<number>,
  i: number,
  n: number,
  kb: number,
  b: ArrayLike<number>,
  j: number,
  m: number,
): number {
  if (ka === TEXT && kb === TEXT) return natural_units(a, i, n, b, j, m);
  if (ka !== TEXT && kb !== TEXT) {
    if (ka !== kb) return ka === NEGATIVE ? -1 : 1;
    const c = magnitude_compare(a, i, n, b, j, m);
    return ka === NEGATIVE ? -c : c;
  }
  return ka === TEXT ? -number_text_compare(kb, b, j, m, a, i, n) : number_text_compare(ka, a, i, n, b, j, m);
}

// ---- Packed keys ----------------------------------------------------------------------
//
// The first tokens of every key, packed into a number, settle most
// comparisons without reading a key at all: a smaller packed key means a
// key first in key_compare's order, and equal ones settle nothing.

/** Symbols packed into one number, each one of BASE values: 130^7 is exact in a double. */
const PACKED = 7;
const BASE = 130;
/** Digit runs this long or longer pack into one symbol, which ends the packed key. */
const LONG_RUN = 8;

/**
 * A key's first symbols as one number. Symbols: 0 the end; a character
 * below "0" its code + 1 (1-48); a number's fraction or magnitude 49, which
 * ends the packed key; a run of digits 50 + its length without leading zeros
 * (51-58), then its digits (1-10), which meet only the digits of a run as
 * long; a character above "9" its code + 1 (59-128), A-Z read as a-z; any
 * code beyond ASCII 129, which ends the packed key, as a run of LONG_RUN
 * digits does.
 */
export function packed_key(kind: number, u: ArrayLike<number>, i: number, end: number): number {
  let key = 0;
  let symbols = 0;
  if (kind === NEGATIVE) {
    key = 46 * BASE + 49;
    symbols = 2;
    i = end;
  }
  while (symbols < PACKED && i < end) {
    let c = u[i]!;
    if (isDigit(c)) {
      digit_run(u, i, end, runA);
      i = runA[0]!;
      const e = runA[1]!;
      const run = Math.min(e - i, LONG_RUN);
      key = key * BASE + 50 + run;
      symbols++;
      if (run === LONG_RUN) break;
      for (; i < e && symbols < PACKED; i++, symbols++) key = key * BASE + (u[i]! - 47);
      continue;
    }
    if (kind === NUMBER) {
      // The point, then the fraction.
      key = key * BASE + 47;
      symbols++;
      if (symbols < PACKED) {
        key = key * BASE + 49;
        symbols++;
      }
      break;
    }
    if (c >= 65 && c <= 90) c += 32;
    if (c >= 128) {
      key = key * BASE + 129;
      symbols++;
      break;
    }
    key = key * BASE + c + 1;
    symbols++;
    i++;
  }
  for (; symbols < PACKED; symbols++) key *= BASE;
  return key;
}

// ---- The keys of a sort -----------------------------------------------------------------

/** Character codes of the keys that are not a cell's own bytes, end to end. */
class KeyPool {
  units = new Uint16Array(1 << 16);
  size = 0;
  start: Int32Array;
  length: Int32Array;
  constructor(count: number) {
    this.start = new Int32Array(count);
    this.length = new Int32Array(count);
  }
  put(position: number, key: string): void {
    if (this.size + key.length > this.units.length) {
      const grown = new Uint16Array(Math.max(this.units.length * 2, this.size + key.length));
      grown.set(this.units.subarray(0, this.size));
      this.units = grown;
    }
    for (let k = 0; k < key.length; k++) this.units[this.size + k] = key.charCodeAt(k);
    this.start[position] = this.size;
    this.length[position] = key.length;
    this.size += key.length;
  }
}

const POWERS = Array.from({ length: 23 }, (_, k) => 10 ** k);

/**
 * An ASCII plain number's value, or undefined when it is too long to work
 * out here exactly. Up to 15 digits it is what Number() makes: an integer
 * below 2^53 divided by an exact power of ten rounds once.
 */
function plain_value(u: Uint8Array, start: number, end: number): number | undefined {
  while (start < end && isSpaceCode(u[start]!)) start++;
  let i = start;
  const negative = u[i] === 45;
  if (negative) i++;
  let whole = 0;
  let digits = 0;
  let places = -1;
  for (; i < end; i++) {
    const c = u[i]!;
    if (c === 46) places = 0;
    else if (isDigit(c)) {
      whole = whole * 10 + (c - 48);
      digits++;
      if (places >= 0) places++;
    } else break;
  }
  if (digits > 15) return undefined;
  const value = places <= 0 ? whole : whole / POWERS[places]!;
  return negative ? -value : value;
}

/**
 * The keys of the cells being sorted, by their position in the sort: each
 * one's kind, packed key and, for numbers, value as a double (which orders
 * two numbers whenever their doubles differ, rounding being monotonic). A
 * key lies in the pool, or in the result's bytes (`table`): a text's as the
 * cell's bytes, a number's from `skip` bytes after the cell's start to `cut`
 * before its end.
 */
export class SortKeys {
  readonly kinds: Uint8Array;
  readonly packed: Float64Array;
  // Made at the first number, or the first key that is not a cell's bytes:
  // a column of ASCII texts needs neither.
  numbers: Float64Array | null = null;
  pool: KeyPool | null = null;
  skip: Int32Array | null = null;
  cut: Int32Array | null = null;
  private readonly span = new Int32Array(2);

  constructor(readonly count: number) {
    this.kinds = new Uint8Array(count);
    this.packed = new Float64Array(count);
  }

  /** A cell given as its text: kept in the pool. */
  putText(p: number, v: Cell | undefined): void {
    if (v === null || v === undefined || v === "") return;
    const pool = (this.pool ??= new KeyPool(this.count));
    const number = looks_numeric(v);
    pool.put(p, number ? v.trim() : text_key(v));
    let kind = TEXT;
    if (number) {
      kind = number_span(pool.units, pool.start[p]!, pool.start[p]! + pool.length[p]!, this.span);
      pool.start[p] = this.span[0]!;
      pool.length[p] = this.span[1]! - this.span[0]!;
      (this.numbers ??= new Float64Array(this.count))[p] = Number(v);
    }
    this.kinds[p] = kind | POOLED;
    this.packed[p] = packed_key(kind, pool.units, pool.start[p]!, pool.start[p]! + pool.length[p]!);
  }

  /** An ASCII cell given as its bytes u[start, end): the key stays where it lies. `text` reads the cell when needed. */
  putBytes(p: number, u: Uint8Array, start: number, end: number, text: () => string): void {
    const kind = number_span(u, start, end, this.span);
    this.kinds[p] = kind;
    if (kind === TEXT) {
      this.packed[p] = packed_key(kind, u, start, end);
      return;
    }
    const s = this.span[0]!;
    const e = this.span[1]!;
    (this.skip ??= new Int32Array(this.count))[p] = s - start;
    (this.cut ??= new Int32Array(this.count))[p] = end - e;
    (this.numbers ??= new Float64Array(this.count))[p] = plain_value(u, start, end) ?? Number(text());
    this.packed[p] = packed_key(kind, u, s, e);
  }

  /**
   * The comparison of positions, in ascending or descending order, ties by
   * position. `bytesOf` finds a key that lies in the result's bytes: it
   * answers the bytes and puts the cell's span in its `span`.
   */
  compare(direction: "asc" | "desc", bytesOf?: (p: number, span: Uint32Array) => Uint8Array): (a: number, b: number) => number {
    const { kinds, packed } = this;
    const sign = direction === "asc" ? 1 : -1;
    const spanA = new Uint32Array(2);
    const spanB = new Uint32Array(2);
    // Position p's key: the array that holds it, from span[0] up to span[1].
    const keyOf = (p: number, kind: number, span: Uint32Array): ArrayLike<number> => {
      if (kind & POOLED) {
        const pool = this.pool!;
        span[0] = pool.start[p]!;
        span[1] = span[0] + pool.length[p]!;
        return pool.units;
      }
      const bytes = bytesOf!(p, span);
      if (kind !== TEXT) {
        span[0] = span[0]! + this.skip![p]!;
        span[1] = span[1]! - this.cut![p]!;
      }
      return bytes;
    };
    return (a, b) => {
      const ka = kinds[a]!;
      const kb = kinds[b]!;
      let c: number;
      if (ka === EMPTY || kb === EMPTY) c = ka === kb ? 0 : ka === EMPTY ? -1 : 1;
      else if (packed[a] !== packed[b]) c = packed[a]! < packed[b]! ? -1 : 1;
      else if ((ka & 3) !== TEXT && (kb & 3) !== TEXT && this.numbers![a] !== this.numbers![b]) {
        c = this.numbers![a]! < this.numbers![b]! ? -1 : 1;
      } else {
        const ua = keyOf(a, ka, spanA);
        const ub = keyOf(b, kb, spanB);
        c = key_compare(ka & 3, ua, spanA[0]!, spanA[1]!, kb & 3, ub, spanB[0]!, spanB[1]!);
      }
      return c === 0 ? a - b : c * sign;
    };
  }
}

/** The keys of a result in columns, read from its bytes; a cell beyond ASCII as its text. */
export function put_table_key(keys: SortKeys, p: number, table: TableColumns, index: number, column: number, span: Uint32Array): void {
  const bytes = table.bytesOf(index, column, span);
  const start = span[0]!;
  const end = span[1]!;
  if (!bytes || start === end) return;
  let ascii = true;
  for (let k = start; k < end && ascii; k++) ascii = bytes[k]! < 0x80;
  if (ascii) keys.putBytes(p, bytes, start, end, () => table.cell(index, column)!);
  else keys.putText(p, table.cell(index, column));
}
