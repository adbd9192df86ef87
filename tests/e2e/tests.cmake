# The end-to-end tests drive the real program of this build.
add_dependencies(test_e2e tessarond-sql)
