/*
 * Checks how the client library is picked, located and loaded: an id is normalized to a catalogue
 * id, the folders to search are worked out from the program folder, and a file found there is
 * loaded into an API table. The path and search tests build throw-away program folders in a
 * TempDir and pass them in, so they don't depend on the build folder. The tests that list the
 * catalogue or load by id work on the real build folder and need the library the build copies
 * there. The runtime paths and loaded libraries are process-wide state, so a test that changes the
 * paths must put them back.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "mysql_driver/client_api.h"
#include "support/build_dirs.h"
#include "support/invoke_process.h"

namespace {
namespace fs = std::filesystem;
using mysql_driver::loader_detail::compare_path_order;
using mysql_driver::loader_detail::find_library_for;
using mysql_driver::loader_detail::init_runtime_paths_for;
using mysql_driver::loader_detail::runtime_paths_for;
using mysql_driver::loader_detail::sort_unique_paths;

// Lies in the build folder, where the loader must also find it: the tests below compare the loaded
// path and the plug-in folder with this one.
const fs::path kShippedLibrary =
    test_support::binary_dir() / "resources/native/mariadb/lib/libmariadb.so.3";

// Makes the parent folders first, because an ofstream creates the file but never a folder. An
// existing file is overwritten.
void touch(const fs::path& path, std::string_view content = "x") {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << content;
}

// Puts the program's own folders back for the tests that follow in the same
// process.
class MysqlLoader : public ::testing::Test {
protected:
    // Runs after the test body even when an ASSERT there has ended it early, so a failing test
    // can't leave its temporary folder registered.
    void TearDown() override { mysql_driver::init_runtime_paths(); }
};

TEST(MysqlClientLib, NormalizesEveryIdToACatalogueId) {
    struct Case {
        std::optional<std::string_view> input;
        std::string_view expected;
    };
    // Blanks around an id are dropped, the wide space U+3000 included, and anything unknown falls
    // back to libmariadb. Letter case counts for the plain ids: "LIBMYSQL" becomes libmariadb. A
    // text that holds "libmysql-6.1" is matched in any case and inside a path, while "mysql-6.1"
    // is matched in lower case only.
    const Case cases[] = {
        {std::nullopt, "libmariadb"},   {"", "libmariadb"},
        {" \t\u3000", "libmariadb"},    {"mariadb", "libmariadb"},
        {"libmariadb", "libmariadb"},   {" libmysql ", "libmysql"},
        {"LIBMYSQL", "libmariadb"},     {"libmysql61", "libmysql61"},
        {"LIBMYSQL61", "libmariadb"},   {"LibMySQL-6.1", "libmysql61"},
        {"libmysql-6.1", "libmysql61"}, {"/opt/x/libmysql-6.1.so", "libmysql61"},
        {"mysql-6.1", "libmysql61"},    {"MYSQL-6.1", "libmariadb"},
        {"oracle", "libmariadb"},
    };
    for (const auto& c : cases) {
        // An absent id is printed in its own way, so that a failure can be told from one for the
        // empty text.
        EXPECT_EQ(mysql_driver::normalize_mysql_client_lib(c.input), c.expected)
            << (c.input ? std::string(*c.input) : std::string("(absent)"));
    }
}

TEST(MysqlClientLib, PathOrderComparesComponentsAndTreatsBothSeparatorsAlike) {
    EXPECT_EQ(compare_path_order("/e/native/mariadb/lib", "/e\\native\\mariadb\\lib"), 0);
    EXPECT_EQ(compare_path_order("/e//lib/", "/e/lib"), 0);
    EXPECT_LT(compare_path_order("/e", "/e/lib"), 0);    // a folder before its subfolders
    // As text, "/e-x" would come first, since "-" is 0x2D and "/" is 0x2F. By component, "e" is a
    // prefix of "e-x" and therefore sorts before it.
    EXPECT_LT(compare_path_order("/e/lib", "/e-x"), 0);  // by component, not by text ("/" > "-")
    EXPECT_LT(compare_path_order("/e/B", "/e/a"), 0);    // code points: capitals first
    EXPECT_GT(compare_path_order("/e/\u00e9", "/e/z"), 0);

    // Five paths go in and four come out: "/e\\lib" and "/e/lib" count as equal. On Linux a
    // backslash is an ordinary character to fs::path, so the comparison below really tells which
    // of the two spellings was kept.
    auto sorted =
        sort_unique_paths({"/e/resources", "/e\\lib", "/e", "/e/lib", "/e/resources/lib"});
    std::vector<fs::path> expected{"/e", "/e\\lib", "/e/resources", "/e/resources/lib"};
    EXPECT_EQ(sorted, expected);  // of equal folders the first one stays, as written
}

TEST(MysqlClientLib, RegistersTheResourceFoldersAndTheProgramFolder) {
    test_support::TempDir exe;
    const fs::path e = exe.path();
    // The folders are listed in sorted order and before they exist; the program folder itself is
    // not among them.
    std::vector<fs::path> expected{e / "native/mariadb/lib", e / "resources", e / "resources/lib",
                                   e / "resources/native/mariadb",
                                   e / "resources/native/mariadb/lib"};
    EXPECT_EQ(runtime_paths_for(e), expected);

    // Once the bundle's folder exists it is taken as it stands, and its
    // parent is no longer listed.
    fs::create_directories(e / "resources/native/mariadb/lib");
    expected = {e / "native/mariadb/lib", e / "resources", e / "resources/lib",
                e / "resources/native/mariadb/lib"};
    EXPECT_EQ(runtime_paths_for(e), expected);
    // Without a known program folder there is nothing to derive, and the answer is an empty list,
    // not an error.
    EXPECT_TRUE(runtime_paths_for(std::nullopt).empty());
}

TEST_F(MysqlLoader, WithoutALibraryStartUpNamesTheFoldersTriedAndNothingIsFound) {
    test_support::TempDir exe;
    const fs::path e = exe.path();
    ::testing::internal::CaptureStderr();
    init_runtime_paths_for(e);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    // The message joins the same five folders, in the same sorted order, as runtime_paths_for
    // gives for an empty program folder.
    const std::string folders = (e / "native/mariadb/lib").string() + ", " +
                                (e / "resources").string() + ", " + (e / "resources/lib").string() +
                                ", " + (e / "resources/native/mariadb").string() + ", " +
                                (e / "resources/native/mariadb/lib").string();
    EXPECT_EQ(printed,
              "[tessarond-sql] libmariadb.so.3 no encontrada en el bundle. Rutas probadas: " +
                  folders + "\n");
    for (auto id : {"libmariadb", "libmysql", "libmysql61"})
        EXPECT_FALSE(find_library_for(id, e)) << id;
}

TEST_F(MysqlLoader, FindsOnlyRegularFilesAndPrefersTheProgramFolder) {
    test_support::TempDir exe;
    const fs::path e = exe.path();
    // A folder of the library's name is not the library.
    fs::create_directories(e / "libmariadb.so.3");
    touch(e / "resources/native/mariadb/lib/libmariadb.so.3");
    ::testing::internal::CaptureStderr();
    init_runtime_paths_for(e);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // found: nothing printed
    // A search that only asked whether the name exists would stop at the folder made above and
    // return it.
    EXPECT_EQ(find_library_for("libmariadb", e),
              e / "resources/native/mariadb/lib/libmariadb.so.3");

    // The empty folder has to go first: a file can't be opened for writing where a folder has the
    // same name.
    fs::remove(e / "libmariadb.so.3");
    touch(e / "libmariadb.so.3");
    // The empty id stands for libmariadb. Both files now exist, so this also pins the order:
    // program folder before resource folders.
    EXPECT_EQ(find_library_for("", e), e / "libmariadb.so.3");

    // No fall-back to another library of the catalogue.
    EXPECT_FALSE(find_library_for("libmysql", e));
    touch(e / "resources/lib/libmysqlclient.so.21");
    EXPECT_EQ(find_library_for("libmysql", e), e / "resources/lib/libmysqlclient.so.21");
}

TEST(MysqlClientLib, ListsTheCatalogueInOrderWithWhatIsPresent) {
    mysql_driver::init_runtime_paths();
    auto list = mysql_driver::list_mysql_client_libraries();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].id, "libmariadb");
    EXPECT_EQ(list[0].label, "MariaDB / MySQL");
    EXPECT_TRUE(list[0].available) << "the build copies " << kShippedLibrary;
    EXPECT_EQ(list[1].id, "libmysql");
    EXPECT_EQ(list[1].label, "MySQL (Oracle)");
    EXPECT_FALSE(list[1].available);
    EXPECT_EQ(list[2].id, "libmysql61");
    EXPECT_EQ(list[2].label, "MySQL 6.1");
    EXPECT_FALSE(list[2].available);
}

TEST(MysqlClientLib, LoadsTheShippedLibraryOnce) {
    mysql_driver::init_runtime_paths();
    // The result holds a shared pointer to the API table, hence the double dereference below.
    auto first = mysql_driver::load_mysql_client_api("libmariadb");
    ASSERT_TRUE(first) << first.error().message();
    // Both sides are resolved to their real file, so that a symbolic link or another spelling of
    // the path makes no difference.
    EXPECT_EQ(fs::canonical(mysql_driver::client_api_path(**first)),
              fs::canonical(kShippedLibrary));
    EXPECT_TRUE((*first)->connector_c_options);
    // The blanks are trimmed before the cache is asked, so this id leads to the very same table as
    // the first load.
    auto second = mysql_driver::load_mysql_client_api(" libmariadb ");
    ASSERT_TRUE(second);
    EXPECT_EQ(first->get(), second->get());

    // A known id whose file is absent gives an error that names the file; the libmariadb loaded
    // above is not handed out in its place.
    auto missing = mysql_driver::load_mysql_client_api("libmysql");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(),
              "No se encontró libmysqlclient.so.21 (librería cliente MySQL)");
}

TEST(MysqlClientLib, RefusesALibraryWithoutAnEntryPointAndCachesNothing) {
    test_support::TempDir folder;
    const fs::path copy = fs::path(folder.path()) / "libmariadb.so.3";
    // The copy bears the real library's name, so only its missing symbol can make the loader
    // refuse it.
    fs::copy_file(test_support::binary_dir() / TSQ_FAKE_MYSQL_PARTIAL, copy);
    // The second round would succeed or fail differently if the first had left a half-filled table
    // in the cache.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto api = mysql_driver::loader_detail::load_library_file(copy);
        ASSERT_FALSE(api);
        // rfind with position 0 can match at the start only, so this is a "starts with" test.
        EXPECT_EQ(api.error().message().rfind("Símbolo mysql_affected_rows: ", 0), 0u)
            << api.error().message();
        EXPECT_NE(api.error().message().find("undefined symbol: mysql_affected_rows"),
                  std::string::npos)
            << api.error().message();
    }
}

TEST(MysqlClientLib, ReportsAFileThatCannotBeLoaded) {
    test_support::TempDir folder;
    const fs::path bogus = fs::path(folder.path()) / "libmariadb.so.3";
    // The file exists and is a regular one, so the failure must come from loading it.
    touch(bogus, "not a library");
    auto api = mysql_driver::loader_detail::load_library_file(bogus);
    ASSERT_FALSE(api);
    const std::string prefix = "No se pudo cargar " + bogus.string() + ": ";
    EXPECT_EQ(api.error().message().rfind(prefix, 0), 0u) << api.error().message();
    // Some reason must follow the prefix; its wording is the system's and is not pinned.
    EXPECT_GT(api.error().message().size(), prefix.size());
}

TEST(MysqlClientLib, PassesThePluginFolderBesideTheLibrary) {
    test_support::TempDir folder;
    const fs::path dir = folder.path();
    const fs::path library = dir / "libmariadb.so.3";
    EXPECT_FALSE(mysql_driver::loader_detail::plugin_dir_for(library));
    fs::create_directories(dir / "plugins");
    EXPECT_EQ(mysql_driver::loader_detail::plugin_dir_for(library), dir / "plugins");
    // Made last on purpose: with both folders present, "plugin" must win over "plugins".
    fs::create_directories(dir / "plugin");
    EXPECT_EQ(mysql_driver::loader_detail::plugin_dir_for(library), dir / "plugin");
    // The build ships the plug-ins where the loader looks for them.
    EXPECT_EQ(mysql_driver::loader_detail::plugin_dir_for(kShippedLibrary),
              kShippedLibrary.parent_path() / "plugin");
}

}  // namespace
