/* A library that looks like a MySQL client library but lacks
   mysql_affected_rows: the loader must refuse it and cache nothing. */
void mysql_init(void) {}
void mysql_options(void) {}
void mysql_real_connect(void) {}
void mysql_close(void) {}
void mysql_query(void) {}
void mysql_store_result(void) {}
void mysql_free_result(void) {}
void mysql_fetch_row(void) {}
void mysql_fetch_lengths(void) {}
void mysql_num_fields(void) {}
void mysql_fetch_fields(void) {}
void mysql_next_result(void) {}
void mysql_errno(void) {}
void mysql_error(void) {}
void mysql_use_result(void) {}
