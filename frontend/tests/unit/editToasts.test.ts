import { describe, expect, test } from "vitest";
import type { Engine } from "../../src/lib/engines";
import { edit_outcome_text, edit_success_text, table_place_name } from "../../src/query/table/editToasts";

const place = (engine: Engine) => ({ connectionId: "c1", connection: "Producción", engine, database: "sakila", table: "actor" });
const connection = (id: string, is_connected: boolean) => ({ id, is_connected });

describe("the name of a table the user has left", () => {
  test.each<[string, Engine, { id: string; is_connected: boolean }[], string]>([
    ["its connection the only one open", "mysql", [connection("c1", true), connection("c2", false)], "sakila.actor"],
    ["no connection listed", "postgresql", [], "sakila.actor"],
    ["another connection open", "mysql", [connection("c1", true), connection("c2", true)], "Producción: sakila.actor"],
    ["another open on PostgreSQL", "postgresql", [connection("c2", true), connection("c1", true)], "Producción: sakila.actor"],
    // Closed meanwhile: the edit still ran there, and the other one is what the screen shows.
    ["its connection closed since, another open", "mysql", [connection("c1", false), connection("c2", true)], "Producción: sakila.actor"],
    ["SQLite alone", "sqlite", [connection("c1", true)], "Producción: actor"],
    ["SQLite beside another open connection", "sqlite", [connection("c1", true), connection("c2", true)], "Producción: actor"],
  ])("%s", (_, engine, connections, name) => {
    expect(table_place_name(place(engine), connections)).toBe(name);
  });
});

describe("the toasts of a row edit", () => {
  const left = "Producción: sakila.actor";
  test.each<[string, string]>([
    // While the table is shown: no name, the undo key when there is an inverse.
    [edit_success_text("Celda actualizada", true, "", null), "Celda actualizada (Ctrl+Z para deshacer)"],
    [edit_success_text("Consulta ejecutada", false, "", null), "Consulta ejecutada"],
    [edit_success_text("Fila eliminada", false, " (no se puede deshacer: la fila ya no está)", null), "Fila eliminada (no se puede deshacer: la fila ya no está)"],
    [edit_outcome_text("Ninguna fila afectada", null), "Ninguna fila afectada"],
    // Once left: the place, and a change that had an inverse says it can no longer be undone.
    [edit_success_text("Celda actualizada", true, "", left), "Celda actualizada en Producción: sakila.actor (ya no se puede deshacer)"],
    [edit_success_text("Consulta ejecutada", false, "", "sakila.actor"), "Consulta ejecutada en sakila.actor"],
    [edit_success_text("Deshecho", false, ": Editar celda", "Notas: actor"), "Deshecho en Notas: actor: Editar celda"],
    [
      edit_success_text("Fila eliminada", false, " (no se puede deshacer: la fila tiene datos binarios)", "sakila.actor"),
      "Fila eliminada en sakila.actor (no se puede deshacer: la fila tiene datos binarios)",
    ],
    [edit_outcome_text("Ninguna fila afectada", left), "Producción: sakila.actor: Ninguna fila afectada"],
    [edit_outcome_text("Duplicate entry '1' for key 'PRIMARY'", "sakila.actor"), "sakila.actor: Duplicate entry '1' for key 'PRIMARY'"],
  ])("%s", (text, wanted) => {
    expect(text).toBe(wanted);
  });
});
