/*
 * Carries calls, answers and events between the page and the program as text. In the page, invoke
 * files a promise under a fresh id and posts the id, command and arguments as JSON; parse_message
 * turns that text into a Message, or into a fault that names the id where it can. The answer must
 * go back under the same id, either at once through resolve_script or as begin_script followed by
 * the pieces in order. Events need no id: emit_script reaches listeners by name. The functions
 * here keep no state between calls, as the waiting promises live in the page.
 */
#include "shell/bridge.h"

#include <fmt/format.h>

#include "shell/context.h"

namespace shell::bridge {
namespace {

// A JS string literal (JSON string syntax, which JS reads the same way) of
// any text; invalid UTF-8 becomes U+FFFD.
std::string js_string(std::string_view text) {
    // Quotes, backslashes and line breaks come out escaped, so the text cannot end the literal
    // early inside a generated script. A payload that is JSON itself is thereby quoted a second
    // time, and the page's own parse undoes the inner layer.
    return util::json_compact(util::Json(std::string(text)));
}

// 9007199254740991, the largest integer up to which a JS number holds every integer exactly. The
// page starts its ids between 1 and 2^52, which leaves about 2^52 more calls before this limit.
constexpr std::uint64_t kMaxSafeInteger = (std::uint64_t{1} << 53) - 1;

// Opens a function that kEndScript closes, so the parts added between them can use invoke. A
// promise leaves pending before it is settled, so a second answer to the same id does nothing. A
// table answer is not copied into strings: readTable lays typed views over the received buffer,
// which is why sections are padded to 4 bytes and takeAnswer wants a byte offset of 0. In a block
// with row starts, a row starting at 100 with ends 3 and 7 has its cells at 100 to 103 and 103 to
// 107. After release, the table reports no rows.
constexpr std::string_view kCoreScript = R"JS((function () {
  "use strict";
  if (window.top !== window || Object.prototype.hasOwnProperty.call(window, "__TESSAROND_BRIDGE__")) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tessarond;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const Bytes = Uint8Array;
  const decoder = typeof TextDecoder === "function" ? new TextDecoder() : null;
  // Taken now, before any of the page's own code has run.
  const fromBase64 = typeof window.atob === "function" ? window.atob.bind(window) : null;
  const pending = new Map();
  const listeners = new Map();
  // Ids start at a random point so that a late answer meant for an earlier
  // page in this view never settles a promise of this one.
  let nextId = Math.floor(Math.random() * 4503599627370496) + 1;

  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      if (typeof cmd !== "string") {
        reject("invalid command name");
        return;
      }
      const id = nextId++;
      let text;
      try {
        text = stringify({ id: id, cmd: cmd, args: args === undefined ? {} : args });
      } catch (e) {
        reject(String(e));
        return;
      }
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        post(text);
      } catch (e) {
        pending.delete(id);
        reject(String(e));
      }
    });
  }

  function listen(event, handler) {
    if (typeof handler !== "function") throw new TypeError("listen: handler must be a function");
    let set = listeners.get(event);
    if (!set) {
      set = new Set();
      listeners.set(event, set);
    }
    const entry = function (payload) { handler(payload); };
    set.add(entry);
    return function () { set.delete(entry); };
  }

  function settle(id, ok, text) {
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    if (!ok) {
      p.reject(text);
      return;
    }
    let value;
    try {
      value = parse(text);
    } catch (e) {
      p.reject(String(e));
      return;
    }
    p.resolve(value);
  }

  // Cells of an answer in its table form are decoded when they are read; a
  // cell's text keeps a leading byte-order mark, as JSON.parse keeps it.
  const cellDecoder = typeof TextDecoder === "function" ? new TextDecoder("utf-8", { ignoreBOM: true }) : null;
  const fromCharCode = String.fromCharCode;
  const applyOf = Reflect.apply;
  const TABLE = Symbol.for("tessarond.table");
  const Words = Uint32Array;
  const Halves = Uint16Array;
  const ProxyOf = window.Proxy;
  const reflectGet = Reflect.get;
  const reflectHas = Reflect.has;
  const reflectOwn = Reflect.getOwnPropertyDescriptor;
  const reflectKeys = Reflect.ownKeys;
  const freeze = Object.freeze;
  const min = Math.min;
  const max = Math.max;
  const ROW_CACHE = 4096;
  // Pieces are decoded straight into the answer's bytes where the page can.
  const setFromBase64 = typeof Bytes.prototype.setFromBase64 === "function" ? Bytes.prototype.setFromBase64 : null;
  const transfer = typeof ArrayBuffer.prototype.transfer === "function" ? ArrayBuffer.prototype.transfer : null;

  // A short plain cell's text is made from its character codes at once, with
  // nothing else left for the collector: one list of codes for each length.
  const SHORT = 64;
  const codesOf = [];
  for (let n = 0; n <= SHORT; n++) codesOf.push(new Array(n).fill(0));
  function cellText(bytes, start, end) {
    const n = end - start;
    if (n <= SHORT) {
      const codes = codesOf[n];
      for (let i = 0; i < n; i++) {
        const b = bytes[start + i];
        if (b >= 0x80) return cellDecoder.decode(bytes.subarray(start, end));
        codes[i] = b;
      }
      return applyOf(fromCharCode, null, codes);
    }
    return cellDecoder.decode(bytes.subarray(start, end));
  }

  // Whether the cell's bytes, lower-cased as toLowerCase does, hold the
  // lower-case ASCII `codes`. Outside ASCII only U+0130 and U+212A lower-case
  // to ASCII letters: a cell with their first bytes (0xC4, 0xE2) is
  // lower-cased as a text instead.
  function holdsAscii(texts, start, end, codes, needle) {
    const n = codes.length;
    const first = codes[0];
    const last = end - n;
    for (let k = start; k < end; k++) {
      let b = texts[k];
      if (b >= 0x80) {
        if (b === 0xc4 || b === 0xe2) return cellText(texts, start, end).toLowerCase().includes(needle);
        continue;
      }
      if (k > last) continue;
      if (b >= 65 && b <= 90) b += 32;
      if (b !== first) continue;
      let m = 1;
      for (; m < n; m++) {
        let x = texts[k + m];
        if (x >= 65 && x <= 90) x += 32;
        if (x !== codes[m]) break;
      }
      if (m === n) return true;
    }
    return false;
  }
  // The same for a needle outside ASCII, which a cell of ASCII alone never holds.
  function holdsOther(texts, start, end, needle) {
    for (let k = start; k < end; k++) {
      if (texts[k] >= 0x80) return cellText(texts, start, end).toLowerCase().includes(needle);
    }
    return false;
  }

  function letGoOf(letGo, bytes) {
    if (typeof letGo !== "function") return;
    try {
      letGo(bytes);
    } catch (e) {
      // nothing more to give back
    }
  }

  // The span of cell i of a block (its row's column c) in the block's texts,
  // into span[0] and span[1]. A block's ends are offsets from their row's
  // start where it has those starts, else from the block's start.
  function spanOf(block, row, c, i, span) {
    const ends = block.ends;
    const starts = block.starts;
    if (starts === null) {
      span[0] = i === 0 ? 0 : ends[i - 1];
      span[1] = ends[i];
    } else {
      const start = starts[row];
      span[0] = c === 0 ? start : start + ends[i - 1];
      span[1] = start + ends[i];
    }
  }

  function rowIndex(key, count) {
    if (typeof key !== "string" || key === "") return -1;
    const n = +key;
    return n >= 0 && n < count && (n | 0) === n && String(n) === key ? n : -1;
  }

  // The rows of a table form as a read-only list of lists: rows[i] is an
  // array of the row's cells (texts, or null), made when it is read; the
  // cells themselves are read through rows[Symbol.for("tessarond.table")].
  // Each block holds blockRows rows (the last may hold fewer), cell by cell.
  function tableRows(count, width, blockRows, blocks, buffer, letGo) {
    let live = blocks;
    // The bytes of a cell's text, for reading it without making it: the
    // block's texts, with the cell's from span[0] up to span[1]; null for
    // SQL NULL, undefined outside the table.
    function bytesOf(r, c, span) {
      if (!(r >= 0 && r < count && c >= 0 && c < width) || r % 1 !== 0 || c % 1 !== 0) return undefined;
      const b = (r / blockRows) | 0;
      const block = live[b];
      if (block === undefined) return undefined;
      const row = r - b * blockRows;
      const i = row * width + c;
      if ((block.nulls[i >> 3] >> (i & 7)) & 1) return null;
      spanOf(block, row, c, i, span);
      return block.texts;
    }
    // The cell's text, null for SQL NULL, undefined outside the table.
    const at = new Words(2);
    const found = new Words(2);
    function cell(r, c) {
      const texts = bytesOf(r, c, at);
      return texts ? cellText(texts, at[0], at[1]) : texts;
    }
    // The rows from `from` up to `to` that hold `needle` (lower-case) in
    // some cell lower-cased, pushed to `out` in order; the cells are read
    // as bytes, and a text is made only for a cell that may hold it.
    function search(needle, from, to, out) {
      const text = String(needle);
      if (text === "") return;
      let ascii = true;
      const codes = [];
      for (let k = 0; k < text.length; k++) {
        const code = text.charCodeAt(k);
        if (code >= 0x80) ascii = false;
        codes.push(code);
      }
      const end = min(+to, count);
      for (let r = max(0, +from | 0); r < end; r++) {
        const b = (r / blockRows) | 0;
        const block = live[b];
        if (block === undefined) return;
        const texts = block.texts;
        const nulls = block.nulls;
        const row = r - b * blockRows;
        let i = row * width;
        let hit = false;
        for (let c = 0; c < width && !hit; c++, i++) {
          if ((nulls[i >> 3] >> (i & 7)) & 1) continue;
          spanOf(block, row, c, i, found);
          hit = ascii ? holdsAscii(texts, found[0], found[1], codes, text) : holdsOther(texts, found[0], found[1], text);
        }
        if (hit) out.push(r);
      }
    }
    let cache = new Map();
    function row(r) {
      let cells = cache.get(r);
      if (cells === undefined) {
        if (cache.size >= ROW_CACHE) cache = new Map();
        cells = new Array(width);
        for (let c = 0; c < width; c++) cells[c] = cell(r, c);
        cache.set(r, cells);
      }
      return cells;
    }
    // Lets the answer's bytes go at once, without waiting for the
    // collector: for a result that nothing shows or reads any more.
    function release() {
      if (live.length === 0) return;
      live = [];
      cache = new Map();
      count = 0;
      // The web process hands the bytes' pages back at once. Without it
      // they are detached, to go at the collector's next pass; never both,
      // as detaching them touches every page of them again.
      if (letGo !== null) {
        letGoOf(letGo, new Bytes(buffer));
        letGo = null;
      } else if (transfer) {
        try {
          transfer.call(buffer, 0);
        } catch (e) {
          // already let go
        }
      }
    }
    const table = freeze({
      get rowCount() { return count; }, columnCount: width, cell: cell, bytesOf: bytesOf, search: search,
      release: release,
    });
    const refuse = function () { return false; };
    return new ProxyOf([], {
      get: function (target, key, receiver) {
        if (key === TABLE) return table;
        if (key === "length") return count;
        const r = rowIndex(key, count);
        return r >= 0 ? row(r) : reflectGet(target, key, receiver);
      },
      has: function (target, key) {
        return rowIndex(key, count) >= 0 || reflectHas(target, key);
      },
      getOwnPropertyDescriptor: function (target, key) {
        if (key === "length") return { value: count, writable: true, enumerable: false, configurable: false };
        const r = rowIndex(key, count);
        if (r >= 0) return { value: row(r), writable: false, enumerable: true, configurable: true };
        return reflectOwn(target, key);
      },
      ownKeys: function (target) {
        const keys = [];
        for (let r = 0; r < count; r++) keys.push(String(r));
        for (const key of reflectKeys(target)) keys.push(key);
        return keys;
      },
      set: refuse, defineProperty: refuse, deleteProperty: refuse,
    });
  }

  // An answer in its table form (sql/query_result.h): the head is the
  // answer's JSON with null in place of its rows.
  function readTable(whole, letGo) {
    const buffer = whole.buffer;
    const base = whole.byteOffset;
    const size = whole.byteLength;
    const view = new DataView(buffer, base, size);
    const align = function (n) { return (n + 3) & ~3; };
    const cut = "the answer's table is cut short";
    if (size < 8 || view.getUint32(0, true) !== 0x32545154) throw "the answer is not a table";
    const headSize = view.getUint32(4, true);
    if (8 + headSize > size) throw cut;
    const value = parse(decoder.decode(whole.subarray(8, 8 + headSize)));
    let at = align(8 + headSize);
    if (at + 12 > size) throw cut;
    const count = view.getUint32(at, true);
    const width = view.getUint32(at + 4, true);
    const blockRows = view.getUint32(at + 8, true);
    at += 12;
    if (count > 0 && blockRows === 0) throw cut;
    const blocks = [];
    for (let first = 0; first < count; first += blockRows) {
      const rows = min(blockRows, count - first);
      const cells = rows * width;
      if (at + 8 > size) throw cut;
      const textSize = view.getUint32(at, true);
      const endBytes = view.getUint32(at + 4, true);
      at += 8;
      if (endBytes !== 1 && endBytes !== 2 && endBytes !== 4) throw "the answer's table is not of this version";
      let starts = null;
      if (endBytes !== 4) {
        if (at + 4 * rows > size) throw cut;
        starts = new Words(buffer, base + at, rows);
        at += 4 * rows;
      }
      if (at + endBytes * cells > size) throw cut;
      const ends = new (endBytes === 1 ? Bytes : endBytes === 2 ? Halves : Words)(buffer, base + at, cells);
      at = align(at + endBytes * cells);
      const nullBytes = (cells + 7) >> 3;
      if (at + nullBytes > size) throw cut;
      const nulls = new Bytes(buffer, base + at, nullBytes);
      at = align(at + nullBytes);
      const textEnd = cells === 0 ? 0 : starts === null ? ends[cells - 1] : starts[rows - 1] + ends[cells - 1];
      if (at + textSize > size || textEnd !== textSize) throw cut;
      const texts = new Bytes(buffer, base + at, textSize);
      at = align(at + textSize);
      blocks.push({ starts: starts, ends: ends, nulls: nulls, texts: texts });
    }
    if (at !== size) throw cut;
    if (value === null || typeof value !== "object" || !ProxyOf || !cellDecoder) throw "the answer's table cannot be read here";
    value.rows = tableRows(count, width, blockRows, blocks, buffer, letGo);
    return value;
  }

  // A large answer pushed in pieces: its size and form first, then its
  // bytes in base64 pieces, in order, each decoded into place as it comes,
  // so that no single step holds the page for long.
  const receiving = new Map();
  function beginPieces(id, size, form) {
    const p = pending.get(id);
    if (!p) return;
    if ((!setFromBase64 && !fromBase64) || !decoder) {
      pending.delete(id);
      p.reject("this page cannot read large answers");
      return;
    }
    let bytes;
    try {
      bytes = new Bytes(size);
    } catch (e) {
      pending.delete(id);
      p.reject(String(e));
      return;
    }
    receiving.set(id, { bytes: bytes, at: 0, form: form });
  }
  // The bytes of one piece written at `at`: how many, or -1 when it is not
  // base64 or does not fit.
  function decodeInto(bytes, at, text) {
    if (typeof text !== "string") return -1;
    if (setFromBase64) {
      try {
        const done = setFromBase64.call(bytes.subarray(at), text);
        return done.read === text.length ? done.written : -1;
      } catch (e) {
        return -1;
      }
    }
    let binary;
    try {
      binary = fromBase64(text);
    } catch (e) {
      return -1;
    }
    const n = binary.length;
    if (at + n > bytes.length) return -1;
    for (let i = 0; i < n; i++) bytes[at + i] = binary.charCodeAt(i);
    return n;
  }
  function takePiece(id, text) {
    const r = receiving.get(id);
    if (!r) return;
    const p = pending.get(id);
    const n = p ? decodeInto(r.bytes, r.at, text) : -1;
    if (n < 0) {
      receiving.delete(id);
      if (p) {
        pending.delete(id);
        p.reject("the answer arrived damaged");
      }
      return;
    }
    r.at += n;
    if (r.at < r.bytes.length) return;
    receiving.delete(id);
    pending.delete(id);
    let value;
    try {
      value = r.form === "table" ? readTable(r.bytes, null) : parse(decoder.decode(r.bytes));
    } catch (e) {
      p.reject(typeof e === "string" ? e : String(e));
      return;
    }
    p.resolve(value);
  }

  // A large answer handed over whole by the window's web process, read into
  // a Uint8Array of its own, or null when it arrived damaged; answers whether
  // it was awaited.
  // `letGo`, where the web process gives one, hands the bytes' memory back
  // to the system at once, for bytes nothing reads any more.
  function takeAnswer(id, form, bytes, letGo) {
    if (typeof letGo !== "function") letGo = null;
    const p = pending.get(id);
    if (!p || receiving.has(id) || !decoder) return false;
    if (bytes === null) {
      pending.delete(id);
      p.reject("the answer arrived damaged");
      return true;
    }
    if (!(bytes instanceof Bytes) || bytes.byteOffset !== 0) return false;
    pending.delete(id);
    let value;
    try {
      value = form === "table" ? readTable(bytes, letGo) : parse(decoder.decode(bytes));
    } catch (e) {
      letGoOf(letGo, bytes);
      p.reject(typeof e === "string" ? e : String(e));
      return true;
    }
    if (form !== "table") letGoOf(letGo, bytes);
    p.resolve(value);
    return true;
  }

  function emit(name, text) {
    const set = listeners.get(name);
    if (!set || set.size === 0) return;
    let payload = null;
    try {
      payload = parse(text);
    } catch (e) {
      payload = null;
    }
    for (const handler of Array.from(set)) {
      try {
        handler(payload);
      } catch (e) {
        console.error(e);
      }
    }
  }

  const bridge = Object.freeze({
    invoke: invoke, listen: listen, _resolve: settle, _begin: beginPieces, _piece: takePiece, _take: takeAnswer,
    _emit: emit,
  });
  Object.defineProperty(window, "__TESSAROND_BRIDGE__", {
    value: bridge, writable: false, enumerable: false, configurable: false,
  });
)JS";

// Needs invoke from the core script. The listener sits on window in the bubbling phase, so
// handlers on the page's elements normally run first, and a click they have cancelled is left
// alone. Looking for the closest anchor makes a click on an image or span inside a link count too.
// The href property is the resolved address, so a relative link carries the page's own scheme,
// fails the pattern and keeps its normal behaviour. The default is prevented only after every test
// has passed.
constexpr std::string_view kLinkScript = R"JS(
  // Links that would open a new window go to the system's handler instead.
  const outside = /^(https?:\/\/|mailto:|tel:)/i;
  window.addEventListener("click", function (e) {
    if (e.defaultPrevented || e.button !== 0) return;
    const anchor = e.target instanceof Element ? e.target.closest("a") : null;
    if (!anchor || anchor.target !== "_blank") return;
    const href = anchor.href;
    if (typeof href !== "string" || !outside.test(href)) return;
    e.preventDefault();
    invoke("plugin:shell|open", { path: href }).catch(function (err) { console.error("shell open:", err); });
  });
)JS";

// Replaces the page's own dialogs with commands sent through invoke. Here alert returns at once
// instead of blocking, and a failure only reaches the console. A caller of confirm has to wait for
// the promise, since the promise object itself is truthy; anything but an answer of exactly true,
// a failed command included, counts as a refusal. A missing message becomes an empty text, while
// null is shown as "null".
constexpr std::string_view kDialogScript = R"JS(
  window.alert = function (message) {
    invoke("plugin:dialog|message", { message: String(message === undefined ? "" : message), title: document.title, kind: "info" })
      .catch(function (err) { console.error("alert:", err); });
  };
  // Answers asynchronously: a Promise of the user's choice.
  window.confirm = function (message) {
    return invoke("plugin:dialog|message", {
      message: String(message === undefined ? "" : message), title: document.title, kind: "info", buttons: "ok_cancel",
    }).then(function (answer) { return answer === true; }, function () { return false; });
  };
)JS";

// Closes the function opened by kCoreScript and calls it, so it has to come last whichever
// optional parts are in.
constexpr std::string_view kEndScript = "})();\n";

}  // namespace

// Reads the id with a plain scan of the first bytes, which works on text too large or too broken
// to parse. It relies on the page's stringify writing id first and without blanks: a message
// starting {"id":42,"cmd" gives 42, but one with a space after the colon gives nothing.
std::optional<std::uint64_t> leading_id(std::string_view text) {
    constexpr std::string_view kStart = R"({"id":)";
    constexpr std::size_t kMaxDigits = 16;  // 2^53 - 1 has 16 digits
    if (!text.starts_with(kStart)) return std::nullopt;
    text.remove_prefix(kStart.size());
    std::uint64_t id = 0;
    std::size_t digits = 0;
    // The loop may take a 17th digit, one more than allowed, so that the check below can tell a
    // number that is too long from one of exactly 16 digits. Seventeen digits stay below 10^17,
    // far under the 64-bit limit, so id cannot overflow.
    while (digits < text.size() && digits <= kMaxDigits && text[digits] >= '0' &&
           text[digits] <= '9') {
        id = id * 10 + static_cast<std::uint64_t>(text[digits] - '0');
        ++digits;
    }
    // The comma proves that the number has ended. Text cut off after {"id":12 could have gone on
    // with more digits, and 12.5 or 1e3 stop the scan at a character that is not a comma; none of
    // them yields an id.
    if (digits == 0 || digits > kMaxDigits || digits == text.size() || text[digits] != ',')
        return std::nullopt;
    // JSON allows no leading zeros, so 07 is refused while a single 0 passes. The digit count
    // alone is not enough: 9999999999999999 has 16 digits but lies above the limit.
    if ((digits > 1 && text[0] == '0') || id > kMaxSafeInteger) return std::nullopt;
    return id;
}

// The checks run from the outside in: size, syntax, object, id, command, arguments. The size comes
// first so that an oversized text is never parsed. A fault carries an id whenever one could be
// read, for the answer that rejects the waiting promise; without an id there is no promise to
// name.
std::expected<Message, MessageFault> parse_message(std::string_view text) {
    // A message that cannot be read as a whole is still answered when it
    // starts the way the page's own script writes every message: the page's
    // promise then rejects instead of waiting for ever.
    if (text.size() > kMaxMessageBytes)
        return std::unexpected(MessageFault{leading_id(text), "message too large"});
    auto parsed = util::parse_json_strict(text);
    if (!parsed) {
        // A message cut short after {"id":5,"cmd": is not JSON, yet its fault still carries 5.
        return std::unexpected(
            MessageFault{leading_id(text), "message is not JSON: " + parsed.error().message});
    }
    util::Json& json = *parsed;
    if (!json.is_object())
        return std::unexpected(MessageFault{std::nullopt, "message is not an object"});

    auto id_it = json.find("id");
    // The type is tested before the value is read. A negative number, a fraction or a string such
    // as "7" is refused, as is a number too large for the page to hold exactly, since an answer
    // under a rounded id would miss its promise.
    if (id_it == json.end() || !id_it->is_number_unsigned() ||
        id_it->get<std::uint64_t>() > kMaxSafeInteger) {
        return std::unexpected(MessageFault{std::nullopt, "message without a valid `id`"});
    }
    Message message;
    message.id = id_it->get<std::uint64_t>();

    auto cmd_it = json.find("cmd");
    // The order of these tests matters, because asking for a string reference on a value of
    // another type is an error. The length is counted in bytes, not characters. From here on the
    // id is known, so the fault names it.
    if (cmd_it == json.end() || !cmd_it->is_string() ||
        cmd_it->get_ref<const std::string&>().empty() ||
        cmd_it->get_ref<const std::string&>().size() > kMaxCommandNameBytes) {
        return std::unexpected(
            MessageFault{message.id, "invalid bridge message: `cmd` must be a command name"});
    }
    message.cmd = cmd_it->get<std::string>();

    // Arguments that are not an object are refused by whoever knows the
    // command: an unknown name is answered as unknown first.
    auto args_it = json.find("args");
    // Both cases arise in the page: invoke replaces only undefined by an empty object, so a null
    // is sent as it is, and stringify leaves the member out altogether when the value is a
    // function. Either way the command sees an empty object.
    if (args_it == json.end() || args_it->is_null()) {
        message.args = util::Json::object();
    } else {
        // Moved rather than copied, as arguments can be large. The parsed document is not read
        // again after this, and id and cmd have already been copied out of it.
        message.args = std::move(*args_it);
    }
    return message;
}

// For a success the payload must be JSON text, because the page parses it and rejects the promise
// if that fails. For a failure it is plain text and becomes the reason of the rejection as it
// stands. Id 7 with payload [1] ends in _resolve(7,true,"[1]"). The test in front makes the script
// do nothing in a page without the bridge.
std::string resolve_script(std::uint64_t id, bool ok, std::string_view payload) {
    return fmt::format(
        "window.__TESSAROND_BRIDGE__&&window.__TESSAROND_BRIDGE__._resolve({},{},{});", id,
        ok ? "true" : "false", js_string(payload));
}

// Must run before the first piece, as the page drops pieces for an id it has not been told about.
// The size is that of the whole answer in bytes before base64, and reaching it is what ends the
// transfer: with size 10, pieces of 6 and 4 bytes move the position to 6 and then to 10, where the
// answer is read. That test runs only when a piece arrives, so even an answer of size 0 needs one,
// empty piece.
std::string begin_script(std::uint64_t id, std::size_t size, AnswerForm form) {
    return fmt::format(
        "window.__TESSAROND_BRIDGE__&&window.__TESSAROND_BRIDGE__._begin({},{},\"{}\");", id, size,
        form == AnswerForm::table ? "table" : "json");
}

// The body of a function, hence the return, and not a script to run by itself. kPieceArgument is
// written without quotes, so it is read as a variable that the caller has to supply with the
// base64 text; the same body then serves each piece of one answer. The pieces carry no position
// and have to run in order. The returned value is undefined whether a piece was taken or refused,
// so damage shows only in the rejected promise.
std::string piece_function(std::uint64_t id) {
    return fmt::format(
        "return window.__TESSAROND_BRIDGE__&&window.__TESSAROND_BRIDGE__._piece({},{});", id,
        kPieceArgument);
}

// The payload must be JSON text; listeners get null when it does not parse. The page calls a copy
// of the listener set in the order of registration, so a handler may remove itself while it runs,
// and one that throws is logged without stopping the rest. An event without listeners is dropped,
// not kept for later ones.
std::string emit_script(std::string_view name, std::string_view payload_json) {
    return fmt::format("window.__TESSAROND_BRIDGE__&&window.__TESSAROND_BRIDGE__._emit({},{});",
                       js_string(name), js_string(payload_json));
}

// The order is fixed: the core part opens the function and defines invoke, the optional parts use
// it, and the end part closes the function. As they all share one function, the early returns of
// the core part, in a frame or where the bridge already exists, skip the link and dialog parts
// too.
std::string page_script(const ScriptOptions& options) {
    std::string script(kCoreScript);
    if (options.shell_links) script += kLinkScript;
    if (options.native_dialogs) script += kDialogScript;
    script += kEndScript;
    return script;
}

}  // namespace shell::bridge
