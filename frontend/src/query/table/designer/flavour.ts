import { useEffect, useState } from "react";
import type { RequestScope } from "../../../lib/requestScope";
import type { Flavour } from "./designerModel";

/**
 * Which server the table is on: MariaDB quotes literal defaults and hides
 * indexes with IGNORED, MySQL marks expression defaults and says INVISIBLE.
 * Null until known.
 */
export function useFlavour(scope: RequestScope, connectionId: string, database: string): Flavour | null {
  const [flavour, setFlavour] = useState<{ of: string; flavour: Flavour } | null>(null);
  useEffect(() => {
    scope
      .begin("flavour")
      .invoke("execute_query", { connectionId, database, sql: "SELECT VERSION()" })
      .then(
        (r) => setFlavour({ of: connectionId, flavour: /mariadb/i.test(r.rows[0]?.[0] ?? "") ? "mariadb" : "mysql" }),
        () => setFlavour({ of: connectionId, flavour: "mariadb" }),
      );
  }, [scope, connectionId, database]);
  return flavour?.of === connectionId ? flavour.flavour : null;
}
