/** The words the SQL editor offers as completions, in the order offered. */
export const SQL_COMPLETION_KEYWORDS: readonly string[] = [
  "SELECT", "FROM", "WHERE", "JOIN", "LEFT", "RIGHT", "INNER", "OUTER", "FULL", "ON",
  "GROUP BY", "ORDER BY", "HAVING", "LIMIT", "OFFSET", "INSERT", "INTO", "VALUES", "UPDATE", "SET",
  "DELETE", "CREATE", "TABLE", "ALTER", "DROP", "INDEX", "VIEW", "PROCEDURE", "TRIGGER", "SHOW",
  "DATABASES", "TABLES", "DESCRIBE", "EXPLAIN", "USE", "AS", "AND", "OR", "NOT", "IN",
  "LIKE", "IS", "NULL", "BETWEEN", "DISTINCT", "COUNT", "SUM", "AVG", "MIN", "MAX",
  "UNION", "ALL", "EXISTS", "CASE", "WHEN", "THEN", "ELSE", "END",
];
