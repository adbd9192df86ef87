# The settings of saved PostgreSQL connections are read from the saved files.
target_link_libraries(tsq_postgres PUBLIC tsq_storage)
