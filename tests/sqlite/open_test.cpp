// Opening files and the user's error texts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "sqlite/sqlite.h"
#include "sqlite_support.h"

namespace {

using sqlite_test::make_database;
using test_support::TempDir;

// Registered while statics are initialised, so it is in place before the first test opens a file;
// GoogleTest owns and deletes the object.
const auto* const kUriOff = ::testing::AddGlobalTestEnvironment(new sqlite_test::UriOffEnvironment);

TEST(SqliteOpen, MissingFileIsNotCreated) {
    TempDir dir;
    const std::string path = dir / "none.db";
    auto opened = sqlite::sqlite_open(path);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), "Archivo no encontrado: " + path);
    // SQLite creates a missing file when opened with its default flags, so the failed open must
    // also leave nothing on disk.
    EXPECT_FALSE(std::filesystem::exists(path));
    // This message is already worded for the user and must pass through the rewording unchanged.
    EXPECT_EQ(sqlite::sqlite_error_message(opened.error().message()), opened.error().message());
}

TEST(SqliteOpen, PathWithNulNamesNothing) {
    TempDir dir;
    const std::string path = dir / "a.db";
    make_database(path, "CREATE TABLE t(a)");
    // As a C string the path would stop at the NUL and name a.db, which exists, so the open has to
    // refuse it by its full length. The NUL is added as a std::string because a literal would be
    // cut short at it.
    auto opened = sqlite::sqlite_open(path + std::string(1, '\0') + "x");
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().message().starts_with("Archivo no encontrado: "));
}

TEST(SqliteOpen, FileNameIsNeverReadAsUri) {
    TempDir dir;
    make_database(dir / "real.db", "CREATE TABLE from_real(a)");
    // A file literally named like a URI: with URI names on, SQLite would open
    // "real.db" through it instead.
    make_database(dir / "file:real.db", "CREATE TABLE from_literal(a)");
    const auto previous = std::filesystem::current_path();
    // The name must begin with "file:" to look like a URI, which a path under the temporary
    // directory would not, so the test has to open it by relative name.
    std::filesystem::current_path(dir.path());
    auto opened = sqlite::sqlite_open("file:real.db");
    // The working directory belongs to the whole process. It is put back before the assertion,
    // since a failed ASSERT returns at once and would leave later tests in the wrong place.
    std::filesystem::current_path(previous);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(*sqlite::sqlite_list_tables(*opened), std::vector<std::string>{"from_literal"});
}

TEST(SqliteOpen, DirectoryCannotBeOpened) {
    TempDir dir;
    auto opened = sqlite::sqlite_open(dir.path());
    // Either outcome is accepted, as long as the failure comes with a text: at the first statement
    // here, or at the open with the path in its message.
    if (opened) {
        // SQLite may open lazily; the first statement then fails.
        auto ran = sqlite::sqlite_run_query(*opened, "SELECT * FROM sqlite_master");
        ASSERT_FALSE(ran);
        EXPECT_NE(sqlite::sqlite_error_message(ran.error().message()), "");
    } else {
        EXPECT_NE(opened.error().message().find(dir.path()), std::string::npos)
            << opened.error().message();
    }
}

TEST(SqliteOpen, ForeignKeysAreEnforced) {
    TempDir dir;
    make_database(
        dir / "fk.db",
        "CREATE TABLE p(id INTEGER PRIMARY KEY); CREATE TABLE c(p INTEGER REFERENCES p(id));");
    auto opened = sqlite::sqlite_open(dir / "fk.db");
    ASSERT_TRUE(opened);
    // Table p is empty, so 5 has no parent. With its default settings SQLite does not enforce
    // foreign keys on a new connection and would take the row.
    auto ran = sqlite::sqlite_run_query(*opened, "INSERT INTO c VALUES (5)");
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().message(), "FOREIGN KEY constraint failed");
    // A statement that fails must leave the connection usable.
    EXPECT_TRUE(sqlite::sqlite_ping(*opened));
}

TEST(SqliteOpen, NotADatabaseFailsAtFirstUse) {
    TempDir dir;
    const std::string path = dir / "text.db";
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("this is not a database file, only some text that is long enough to be read", f);
    // Closing flushes the text to disk, so SQLite finds the content and not an empty file, which
    // it would accept as a new database.
    std::fclose(f);
    auto opened = sqlite::sqlite_open(path);
    // SQLite reads the header only when it first needs the content, so a bad file is noticed by
    // the listing below and not by the open.
    ASSERT_TRUE(opened) << opened.error().message();
    auto listed = sqlite::sqlite_list_tables(*opened);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().message(), "file is not a database");
}

struct MessageCase {
    std::string text;
    std::string expected;
};

TEST(SqliteErrorMessage, RewordsInOrder) {
    // The patterns are found anywhere in the text and in any case. A locked database hides the
    // original text, a file that cannot be opened keeps it after "Detalle:" with its case intact,
    // and a text that matches nothing comes back as it was.
    const MessageCase cases[] = {
        {"database is locked",
         "Base de datos bloqueada. Cierra otras apps que usen este archivo .db o espera unos "
         "segundos."},
        {"DATABASE IS LOCKED",
         "Base de datos bloqueada. Cierra otras apps que usen este archivo .db o espera unos "
         "segundos."},
        {"unable to open database file: /x/y.db",
         "No se puede abrir el archivo SQLite.\nDetalle: unable to open database file: /x/y.db"},
        {"No Such File here", "No se puede abrir el archivo SQLite.\nDetalle: No Such File here"},
        {"attempt to write a readonly database", "La base de datos está en solo lectura."},
        // Locked comes first even when another pattern is present too.
        {"readonly: database is locked",
         "Base de datos bloqueada. Cierra otras apps que usen este archivo .db o espera unos "
         "segundos."},
        {"no such table: t", "no such table: t"},
        {"Consulta vacía", "Consulta vacía"},
    };
    // The input is printed on failure, since the loop runs every case under one test name.
    for (const auto& c : cases)
        EXPECT_EQ(sqlite::sqlite_error_message(c.text), c.expected) << c.text;
}

}  // namespace
