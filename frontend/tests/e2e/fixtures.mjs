import { connectionView } from "./harness.mjs";

/** Three saved connections, one of each engine. */
export function threeEngines() {
  return [
    connectionView({ id: "c-mysql", name: "Ventas MySQL", host: "127.0.0.1", port: 3306, user: "root", database: "shop", color: "orange" }),
    connectionView({
      id: "c-pg",
      name: "Analítica PG",
      db_type: "postgresql",
      host: "127.0.0.1",
      port: 5432,
      user: "postgres",
      database: null,
      pg_ssl_mode: "require",
      color: "purple",
      is_connected: true,
    }),
    connectionView({
      id: "c-sqlite",
      name: "Tienda local",
      db_type: "sqlite",
      host: "/home/ana/datos/tienda.sqlite3",
      port: 0,
      user: "",
      database: "main",
      color: null,
    }),
  ];
}
