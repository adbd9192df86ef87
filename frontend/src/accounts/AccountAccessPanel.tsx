import { useState } from "react";
import { ChevronDown, ChevronRight, Plus, Trash2 } from "lucide-react";
import { toast } from "../lib/toastStore";
import { Button } from "../ui/Button";
import { Select } from "../ui/Select";
import { PrivilegeChecklist } from "./PrivilegeChecklist";
import {
  add_database,
  DATABASE_PRIVILEGES,
  GLOBAL_PRIVILEGES,
  grant_title,
  toggled,
  type GrantBlock,
  type UserForm,
} from "./accountModel";

type FormUpdate = (change: (form: UserForm) => UserForm) => void;

/** "Permitir acceso a": the global rights and one block per database. */
export function AccountAccessPanel({
  form,
  update,
  databases,
}: {
  form: UserForm;
  update: FormUpdate;
  databases: readonly string[];
}) {
  const [globalOpen, setGlobalOpen] = useState(true);
  const [adding, setAdding] = useState(false);
  const [chosen, setChosen] = useState("");

  const changeBlock = (key: string, change: (g: GrantBlock) => GrantBlock) =>
    update((f) => ({ ...f, databaseGrants: f.databaseGrants.map((g) => (g.key === key ? change(g) : g)) }));

  const addChosen = () => {
    const next = add_database(form, chosen);
    if (next === null) return;
    if (next === "duplicate") {
      toast("Esa base de datos ya está en la lista", "info");
      return;
    }
    update(() => next);
    setAdding(false);
    setChosen("");
  };

  return (
    <div className="flex flex-col gap-3">
      <section className="rounded border border-bg-border">
        <button
          type="button"
          aria-expanded={globalOpen}
          onClick={() => setGlobalOpen((o) => !o)}
          className="flex w-full items-center gap-1.5 px-3 py-2 text-left text-[12px] font-medium text-text-primary hover:bg-bg-hover"
        >
          {globalOpen ? <ChevronDown size={13} /> : <ChevronRight size={13} />}
          Privilegios globales (*.*)
        </button>
        {globalOpen && (
          <div className="border-t border-bg-border px-3 py-2">
            <PrivilegeChecklist
              privileges={GLOBAL_PRIVILEGES}
              selected={form.globalPrivileges}
              onToggle={(p) => update((f) => ({ ...f, globalPrivileges: toggled(f.globalPrivileges, p) }))}
              showGrantOption
              grantOption={form.globalGrantOption}
              onGrantOptionChange={(v) => update((f) => ({ ...f, globalGrantOption: v }))}
              height={180}
              columns={3}
            />
          </div>
        )}
      </section>

      <section className="flex flex-col gap-2">
        <div className="flex items-center justify-between">
          <span className="text-[12px] font-medium text-text-primary">Bases de datos específicas</span>
          <Button variant="secondary" pad="snug" icon={Plus} onClick={() => setAdding(true)}>
            {" Agregar objeto"}
          </Button>
        </div>
        {adding && (
          <div className="flex items-center gap-2">
            <Select
              aria-label="Base de datos"
              value={chosen}
              onChange={setChosen}
              options={[{ value: "", label: "— Seleccionar BD —" }, ...databases.map((d) => ({ value: d, label: d }))]}
            />
            <Button variant="primary" onClick={addChosen}>
              Añadir
            </Button>
            <Button variant="ghost" onClick={() => setAdding(false)}>
              Cancelar
            </Button>
          </div>
        )}
        {form.databaseGrants.length === 0 ? (
          <p className="text-[11px] text-text-secondary">Sin permisos en bases de datos. Usa «Agregar objeto».</p>
        ) : (
          form.databaseGrants.map((g) => {
            const title = grant_title(g.database);
            return (
              <div key={g.key} data-grant={title.name} className="rounded border border-bg-border px-3 py-2">
                <div className="mb-1.5 flex items-center justify-between">
                  <span className="flex items-center gap-1.5">
                    <span className="font-mono text-[12px] text-text-primary">{title.name}.*</span>
                    {title.pattern && (
                      <span
                        data-pattern
                        title="Patrón: _ y % son comodines; cubre todas las bases de datos que coinciden"
                        className="rounded bg-accent-yellow/15 px-1 text-[10px] text-accent-yellow"
                      >
                        patrón
                      </span>
                    )}
                  </span>
                  <button
                    type="button"
                    aria-label={`Quitar ${title.name}`}
                    title="Quitar"
                    className="rounded p-1 text-text-muted hover:bg-bg-hover hover:text-accent-red"
                    onClick={() => update((f) => ({ ...f, databaseGrants: f.databaseGrants.filter((x) => x.key !== g.key) }))}
                  >
                    <Trash2 size={13} />
                  </button>
                </div>
                <PrivilegeChecklist
                  privileges={DATABASE_PRIVILEGES}
                  selected={g.privileges}
                  onToggle={(p) => changeBlock(g.key, (b) => ({ ...b, privileges: toggled(b.privileges, p) }))}
                  showGrantOption
                  grantOption={g.grantOption}
                  onGrantOptionChange={(v) => changeBlock(g.key, (b) => ({ ...b, grantOption: v }))}
                  height={150}
                  columns={2}
                />
              </div>
              );
          })
        )}
      </section>
    </div>
  );
}
