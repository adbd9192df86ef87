import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";
import { afterEach, describe, expect, test } from "vitest";
import { invoke } from "../../src/lib/commands";

const here = dirname(fileURLToPath(import.meta.url));
const commandsFile = join(here, "..", "..", "src", "lib", "commands.ts");
const catalogueFile = join(here, "..", "..", "..", "src", "lib", "catalogue.cpp");

type ArgKind = "text" | "number" | "boolean" | "record";
/** An optional native argument may be left out or sent as null; a required one may be neither. */
interface ArgShape {
  kind: ArgKind;
  optional: boolean;
  nullable: boolean;
}

/** The native catalogue: command name → argument key → kind. */
function nativeCatalogue(): Map<string, Map<string, ArgShape>> {
  const source = readFileSync(catalogueFile, "utf8");
  const required = (kind: ArgKind): ArgShape => ({ kind, optional: false, nullable: false });
  const optional = (kind: ArgKind): ArgShape => ({ kind, optional: true, nullable: true });
  const shapes: Record<string, ArgShape> = {
    Text: required("text"),
    OptText: optional("text"),
    U64: required("number"),
    OptU64: optional("number"),
    U16: required("number"),
    Bool: required("boolean"),
    OptBool: optional("boolean"),
    Record: required("record"),
  };
  const lists = new Map<string, Map<string, ArgShape>>();
  for (const [, name, body] of source.matchAll(/constexpr ArgSpec (\w+)\[\] = \{(.*?)\};/gs)) {
    const args = new Map<string, ArgShape>();
    for (const [, key, type] of body!.matchAll(/\{"(\w+)", (\w+)\}/g)) args.set(key!, shapes[type!]!);
    lists.set(name!, args);
  }
  const commands = new Map<string, Map<string, ArgShape>>();
  for (const [, name, list] of source.matchAll(/\{"(\w+)", (?:Sync|Spawned), (\w+|none\(\))\}/g)) {
    commands.set(name!, list === "none()" ? new Map<string, ArgShape>() : lists.get(list!)!);
  }
  return commands;
}

/** The front end's map, read by the type checker: command name → argument key → kind. */
function frontEndCatalogue(): Map<string, Map<string, ArgShape>> {
  const program = ts.createProgram([commandsFile], { strict: true, noEmit: true, skipLibCheck: true });
  const checker = program.getTypeChecker();
  const file = program.getSourceFile(commandsFile)!;
  const map = file.statements.find(
    (s): s is ts.InterfaceDeclaration => ts.isInterfaceDeclaration(s) && s.name.text === "CommandMap",
  )!;
  const kindOf = (type: ts.Type): ArgKind => {
    const parts = (type.isUnion() ? type.types : [type]).filter(
      (t) => !(t.flags & (ts.TypeFlags.Null | ts.TypeFlags.Undefined)),
    );
    const flags = parts.reduce((f, t) => f | t.flags, 0);
    if (flags & ts.TypeFlags.StringLike) return "text";
    if (flags & ts.TypeFlags.NumberLike) return "number";
    if (flags & ts.TypeFlags.BooleanLike) return "boolean";
    return "record";
  };
  const commands = new Map<string, Map<string, ArgShape>>();
  for (const command of checker.getPropertiesOfType(checker.getTypeAtLocation(map))) {
    const entry = checker.getTypeOfSymbol(command);
    const argsType = checker.getTypeOfSymbol(entry.getProperty("args")!);
    const args = new Map<string, ArgShape>();
    for (const arg of checker.getPropertiesOfType(argsType)) {
      const type = checker.getTypeOfSymbol(arg);
      args.set(arg.name, {
        kind: kindOf(type),
        optional: (arg.flags & ts.SymbolFlags.Optional) !== 0,
        nullable: type.isUnion() && type.types.some((t) => (t.flags & ts.TypeFlags.Null) !== 0),
      });
    }
    commands.set(command.name, args);
  }
  return commands;
}

const asObject = (m: Map<string, Map<string, ArgShape>>) =>
  Object.fromEntries([...m].map(([name, args]) => [name, Object.fromEntries(args)]));

describe("the typed command map", () => {
  // The type checker reads the whole command map: seconds of work, more on a
  // busy two-core machine than the default limit allows.
  test("names every native command with the catalogue's argument keys, kinds and optional keys", { timeout: 60_000 }, () => {
    const native = nativeCatalogue();
    expect(native.size).toBeGreaterThan(0);
    expect(asObject(frontEndCatalogue())).toEqual(asObject(native));
  });
});

describe("invoke", () => {
  afterEach(() => {
    delete (globalThis as { window?: unknown }).window;
  });

  function bridge(answer: unknown) {
    const calls: unknown[] = [];
    (globalThis as { window?: unknown }).window = {
      __TESSAROND_BRIDGE__: {
        invoke: (cmd: string, args: unknown) => {
          calls.push([cmd, JSON.stringify(args)]);
          return Promise.resolve(answer);
        },
        listen: () => () => {},
      },
    };
    return calls;
  }

  test.each([
    ["a command without arguments", () => invoke("list_connections"), ["list_connections", "{}"]],
    ["an explicit empty object", () => invoke("tessarond_load_data", {}), ["tessarond_load_data", "{}"]],
    [
      "arguments as given, null kept",
      () => invoke("execute_query", { connectionId: "c1", database: null, sql: "SELECT 1", timeoutSec: 30 }),
      ["execute_query", '{"connectionId":"c1","database":null,"sql":"SELECT 1","timeoutSec":30}'],
    ],
  ])("%s goes out unchanged", async (_name, call, sent) => {
    const calls = bridge("x");
    await call();
    expect(calls).toEqual([sent]);
  });

  test("a command without a result resolves null; a rejection keeps the native text", async () => {
    bridge(undefined);
    await expect(invoke("delete_connection", { id: "a" })).resolves.toBeNull();
    (globalThis as { window?: unknown }).window = {
      __TESSAROND_BRIDGE__: { invoke: () => Promise.reject("Conexión no encontrada"), listen: () => () => {} },
    };
    await expect(invoke("connect_db", { connectionId: "a" })).rejects.toBe("Conexión no encontrada");
  });
});
