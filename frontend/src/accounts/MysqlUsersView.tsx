import { EmptyView } from "../app/EmptyView";

/** The MySQL accounts of a connection, optionally narrowed to one database. */
export function MysqlUsersView({ connectionId, database }: { connectionId: string; database?: string | null }) {
  return <EmptyView name="MysqlUsersView">{[connectionId, database].filter(Boolean).join(" · ")}</EmptyView>;
}
