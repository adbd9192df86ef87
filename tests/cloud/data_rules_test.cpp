// The pure rules of the account's service data: the message of a refused
// emergency backup, the readers of backups, databases, quota and activity,
// the saved file's name and the folders that may be opened.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "cloud/cloud.h"
#include "support/invoke_process.h"

namespace {

using util::Json;
namespace fs = std::filesystem;

// The complete message for a cooldown whose reply brings no text of its own. The suffix below
// begins with a blank because it is joined straight onto the service's text.
constexpr const char* kCooldownOnly =
    "Ya has solicitado un backup de emergencia en las últimas 6 horas. Debes esperar antes de "
    "poder solicitar otro.";
constexpr const char* kCooldownSuffix =
    " Puedes solicitar otro backup de emergencia pasadas 6 horas desde el último.";

// The rows fix an order of precedence. A cooldown is recognised by the boolean true or by the
// exact codes COOLDOWN_ACTIVE and COOLDOWN; the text "true" and the lower-case code do not count.
// Next comes the service's own trimmed text, and last a sentence chosen by status. An "error" key
// that is blank or not text still hides "message", so "oculto" must not appear in any answer.
TEST(EmergencyBackupErrorMessage, DetailCooldownThenStatus) {
    struct Case {
        // The status matters when the body yields no usable text: an empty body, an array or an
        // HTML page is no failure in itself. 400, 401, 403 and 429 have their own sentences, while
        // 404, 500 and 502 share the one that quotes the number.
        long status;
        std::string body;
        std::string expected;
    } cases[] = {
        {429, R"({"cooldown": true})", kCooldownOnly},
        {400, R"({"code": "COOLDOWN_ACTIVE", "message": "  Espera  "})",
         std::string("Espera") + kCooldownSuffix},
        {400, R"({"code": "COOLDOWN", "error": "x"})", std::string("x") + kCooldownSuffix},
        {400, R"({"code": "cooldown"})",
         "Solicitud incorrecta. Revisa la base de datos seleccionada."},
        {403, R"({"cooldown": "true"})", "No tienes permiso para solicitar backups de emergencia."},
        {500, R"({"error": "   ", "message": "oculto"})",
         "No se pudo completar la solicitud (código 500)."},
        {500, R"({"error": 5, "message": "oculto"})",
         "No se pudo completar la solicitud (código 500)."},
        {429, R"({"error": " Límite "})", "Límite"},
        {429, "",
         "Demasiadas solicitudes. Espera unas horas antes de solicitar otro backup de "
         "emergencia."},
        {401, "[1]", "Token o sesión no válidos. Inicia sesión de nuevo en Tessarond."},
        {502, "<html>Bad gateway</html>", "No se pudo completar la solicitud (código 502)."},
        {404, "", "No se pudo completar la solicitud (código 404)."},
    };
    for (const Case& c : cases) {
        // The body is printed as well because several rows share a status, so the status alone
        // would not identify the failing one.
        EXPECT_EQ(cloud::emergency_backup_error_message(c.status, c.body), c.expected)
            << c.status << " " << c.body;
    }
}

// Reads a reply and writes it back, so one expectation covers both the choice of source key and
// the name it is written under.
Json item(const Json& value) { return cloud::backup_item_json(cloud::parse_backup_item(value)); }

// Each output field has its own ordered list of source keys, and the first key with a usable value
// wins. An empty text is passed over, so "size" "" yields to "file_size" 10. A usable false stops
// the search: "is_emergency" 0 beats "isEmergency" true. The lists differ between related fields:
// "backupType" feeds backup_type but not type, and "databaseName" feeds database_name but not
// db_name.
TEST(BackupItems, EachFieldFromItsFirstQualifyingKey) {
    // Sizes may be integers or decimal text with one optional sign. 9223372036854775808 is one
    // above the largest signed 64-bit value and gives null, whereas the smallest,
    // -9223372036854775808, is still read. A leading blank, a double sign or a fraction also gives
    // null.
    struct Case {
        Json backup;
        const char* key;
        Json expected;
    } cases[] = {
        {{{"backupSize", "2048"}}, "size", 2048},
        {{{"size", ""}, {"file_size", 10}}, "size", 10},
        {{{"size", 1.5}}, "size", nullptr},
        {{{"size", "+7"}}, "size", 7},
        {{{"size", " 7"}}, "size", nullptr},
        {{{"size", "-9223372036854775808"}}, "size", INT64_MIN},
        {{{"size", "9223372036854775808"}}, "size", nullptr},
        {{{"size", "+-1"}}, "size", nullptr},
        {{{"isEmergency", 1}}, "is_emergency", true},
        {{{"is_emergency", "true"}}, "is_emergency", nullptr},
        {{{"is_emergency", 0}, {"isEmergency", true}}, "is_emergency", false},
        {{{"databaseName", "shop"}}, "database_name", "shop"},
        {{{"databaseName", "shop"}}, "db_name", nullptr},
        {{{"database_name", ""}, {"databaseName", "crm"}}, "database_name", "crm"},
        {{{"type", "full"}, {"backup_type", "auto"}}, "type", "full"},
        {{{"type", "full"}, {"backup_type", "auto"}}, "backup_type", "auto"},
        {{{"backupType", "auto"}}, "type", nullptr},
        {{{"backupType", "auto"}}, "backup_type", "auto"},
        {{{"type", "full"}}, "backup_type", "full"},
        {{{"backup_type", "auto"}}, "type", "auto"},
        {{{"completed_at", "2024-01-02"}, {"createdAt", ""}}, "created_at", "2024-01-02"},
        {{{"id", 12}}, "id", 12},
        {{{"filePath", "/b/1.zip"}}, "file_path", "/b/1.zip"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(item(c.backup)[c.key], c.expected) << c.backup.dump() << " " << c.key;
    }
    // A value that is not an object still yields the full record. The size is asserted before the
    // loop because an empty object would pass a loop that checks nothing.
    const Json number = item(5);
    ASSERT_EQ(number.size(), 13u);
    for (const auto& [key, value] : number.items()) EXPECT_TRUE(value.is_null()) << key;
}

// The places are data.backups, then backups, then the reply itself when it is an array.
TEST(BackupItems, TheListSitsInOneOfThreePlaces) {
    const Json backups = Json::array({{{"id", 1}}, {{"id", 2}}});
    // The last reply has a data object without backups, so the search must carry on to the top
    // level instead of stopping at data.
    for (const Json& reply : {Json{{"data", {{"backups", backups}}}}, Json{{"backups", backups}},
                              backups, Json{{"data", {{"x", 1}}}, {"backups", backups}}}) {
        EXPECT_EQ(Json(cloud::find_backup_list(reply)), backups) << reply.dump();
    }
    // An array directly under data is not one of the places, and a backups member that is no array
    // counts as no list. The answer is an empty list, not a failure.
    for (const Json& reply :
         {Json{{"data", Json::array({{{"id", 1}}})}}, Json(nullptr), Json{{"backups", "x"}}}) {
        EXPECT_TRUE(cloud::find_backup_list(reply).empty()) << reply.dump();
    }
}

TEST(PlanQuota, EachKeyByItselfWithItsDefault) {
    // The reader's values are compared in the order maximum, current count, can_add_more,
    // has_active_plan, plan_name.
    const cloud::PlanQuota full = cloud::read_plan_quota({{"max_databases", 3},
                                                          {"current_count", 3},
                                                          {"can_add_more", false},
                                                          {"has_active_plan", true},
                                                          {"plan_name", "Pro"}});
    EXPECT_EQ(full, (cloud::PlanQuota{3, 3, false, true, "Pro"}));
    // These are the defaults: one database allowed, none in use, adding permitted, no active plan
    // and no plan name. A reply that is not an object gives the same.
    EXPECT_EQ(cloud::read_plan_quota(Json::object()), (cloud::PlanQuota{1, 0, true, false, {}}));
    EXPECT_EQ(cloud::read_plan_quota(7), (cloud::PlanQuota{1, 0, true, false, {}}));
    // Every member is present but three have the wrong kind: 2.0 is not an integer, -1 is below
    // zero and 0 is not a boolean, so each takes its own default. The empty plan name is a text
    // and is kept, unlike the absent one above.
    const cloud::PlanQuota odd = cloud::read_plan_quota(
        {{"max_databases", 2.0}, {"current_count", -1}, {"plan_name", ""}, {"can_add_more", 0}});
    EXPECT_EQ(odd, (cloud::PlanQuota{1, 0, true, false, ""}));
    // Numeric text is not converted here, although backup sizes accept it.
    EXPECT_EQ(cloud::read_plan_quota({{"max_databases", "2"}}).max_databases, 1u);
}

// One faulty element must not cost the user the rest of the list, so the reader judges each
// element separately and keeps the order of those that pass.
TEST(DatabaseList, AnUnreadableElementIsLeftOutAlone) {
    const Json good = {{"id", "a"},
                       {"name", "Ventas"},
                       {"db_type", "mysql"},
                       {"is_active", true},
                       {"created_at", "2024"}};
    // Three of the seven survive. Dropped are "b" for a numeric created_at, the one without an id,
    // 7 for a textual is_active, and the array "d" for having two values. An array is read by
    // position as id, name, db_type, is_active, created_at, so it needs all five places, with null
    // where nothing is known.
    const Json list = Json::array({good,
                                   {{"id", "b"}, {"created_at", 5}},
                                   {{"name", "sin id"}},
                                   {{"id", 7}, {"is_active", "yes"}},
                                   {{"id", 8}, {"extra", 1}},
                                   Json::array({"c", nullptr, "pg", false, nullptr}),
                                   Json::array({"d", nullptr})});
    Json reply = Json::object();
    reply["data"]["databases"] = list;
    Json answer = Json::array();
    for (const auto& entry : cloud::read_database_list(reply))
        answer.push_back(cloud::database_entry_json(entry));
    // An id given as a number stays a number, the unknown key "extra" is gone, and absent members
    // are written as null.
    EXPECT_EQ(answer, Json::array({good,
                                   {{"id", 8},
                                    {"name", nullptr},
                                    {"db_type", nullptr},
                                    {"is_active", nullptr},
                                    {"created_at", nullptr}},
                                   {{"id", "c"},
                                    {"name", nullptr},
                                    {"db_type", "pg"},
                                    {"is_active", false},
                                    {"created_at", nullptr}}}));
    EXPECT_EQ(cloud::read_database_list(Json::array({good})).size(), 1u);
    // Stricter than the backup list: databases at the top level and an array directly under data
    // are both ignored, while a bare array, tested above, is accepted.
    EXPECT_TRUE(cloud::read_database_list({{"databases", Json::array({good})}}).empty());
    EXPECT_TRUE(cloud::read_database_list({{"data", Json::array({good})}}).empty());
}

// The page is raised to at least 1 and the limit is held within 5..50, so 0 becomes 5 and 500
// becomes 50. The filter is matched exactly: "login" and "download" are sent, while "Login", "all"
// and the empty text leave the type parameter out altogether.
TEST(Activity, TheTargetClampsAndFilters) {
    struct Case {
        std::uint64_t page, limit;
        std::optional<std::string> filter;
        std::string expected;
    } cases[] = {
        {0, 0, std::nullopt, "/api/v2/activity?page=1&limit=5"},
        {2, 500, std::nullopt, "/api/v2/activity?page=2&limit=50"},
        {1, 15, "login", "/api/v2/activity?page=1&limit=15&type=login"},
        {1, 15, "download", "/api/v2/activity?page=1&limit=15&type=download"},
        {1, 15, "Login", "/api/v2/activity?page=1&limit=15"},
        {1, 15, "all", "/api/v2/activity?page=1&limit=15"},
        {1, 15, "", "/api/v2/activity?page=1&limit=15"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cloud::activity_target({c.page, c.limit, c.filter}), c.expected);
    }
}

TEST(Activity, ItemsNeedTheirFiveTextsAndPagesHaveDefaults) {
    // The smallest acceptable item: five members, each a text. The variants below are copies, so
    // each departs from it in a known way.
    const Json base = {{"id", "e1"},
                       {"type", "login"},
                       {"occurred_at", "t"},
                       {"client_label", "app"},
                       {"device_summary", "pc"}};
    Json no_device = base;
    no_device.erase("device_summary");
    Json numeric_id = base;
    numeric_id["id"] = 3;
    // Optional members of the wrong kind become null without costing the item: 12.5 is not an
    // integer, "true" is not a boolean, and this reader does not know databaseName, although the
    // backup reader does.
    Json odd = base;
    odd["backup_id"] = 12.5;
    odd["success"] = "true";
    odd["databaseName"] = "shop";
    Json full = base;
    full["backup_id"] = 42;
    full["success"] = false;
    full["database_name"] = "shop";
    // Six elements go in and three come out: base, odd and full, in that order. The second
    // argument is the page that was asked for; it stands in when the reply names none. A
    // totalPages of -1 falls back to 1.
    const Json page = cloud::read_activity_page(
        {{"items", Json::array({base, no_device, numeric_id, odd, full, 7})}, {"totalPages", -1}},
        0);
    ASSERT_EQ(page["items"].size(), 3u);
    EXPECT_EQ(page["items"][1]["backup_id"], nullptr);
    EXPECT_EQ(page["items"][1]["success"], nullptr);
    EXPECT_EQ(page["items"][1]["database_name"], nullptr);
    EXPECT_EQ(page["items"][2]["backup_id"], 42);
    EXPECT_EQ(page["items"][2]["success"], false);
    // Compared as text to fix the order of the keys as well, and to show that optional members
    // without a value are written as null.
    EXPECT_EQ(page["items"][2].dump(),
              R"({"id":"e1","type":"login","occurred_at":"t","ip_address":null,"success":false,)"
              R"("backup_id":42,"database_name":"shop","client_label":"app",)"
              R"("device_summary":"pc","session_summary":null})");
    EXPECT_EQ(page["total"], 0);
    EXPECT_EQ(page["page"], 0);
    EXPECT_EQ(page["totalPages"], 1);
    // A reply of the wrong kind is an empty page that still carries the requested number.
    EXPECT_EQ(cloud::read_activity_page("x", 3).dump(),
              R"({"items":[],"total":0,"page":3,"totalPages":1})");
}

// What follows filename= is taken to the end of the header, so a later parameter ends up in the
// name, as in the size=10 row. The name is cut to its last component at either slash, forbidden
// characters and leading dots are removed, and .zip is added unless the name already ends in a
// known extension, whatever its letter case. A name that still holds ".." or comes out empty gives
// way to the default built from the id.
TEST(DownloadFileName, FromTheHeaderOrTheDefault) {
    struct Case {
        std::optional<std::string> after;  // the text after "filename="; none: no header
        std::string expected;
    } cases[] = {
        {"\"db_2024.sql\"", "db_2024.sql"},
        {"backup.DUMP", "backup.DUMP"},
        {"\"..\\..\\evil.zip\"", "evil.zip"},
        {"\"backup..zip\"", "tessarond-backup-7.zip"},
        {"\"C:/tmp/x.sql\"", "x.sql"},
        {"\"a:b?.zip\"", "ab.zip"},
        {"\"notes\"", "notes.zip"},
        {"\".hidden\"", "hidden.zip"},
        {"\"x.tar.gz\"", "x.tar.gz"},
        {"\"x.zip\"; size=10", "x.zip; size=10.zip"},
        {"\"\"", "tessarond-backup-7.zip"},
        {"'quoted.sql'", "quoted.sql"},
        {"\"x.Zip\"", "x.Zip"},
        {"\"...\"", "tessarond-backup-7.zip"},
    };
    for (const Case& c : cases) {
        // Each row must hold a text, since it is dereferenced here; the case without a header is
        // checked after the loop.
        EXPECT_EQ(cloud::download_file_name("attachment; filename=" + *c.after, "7"), c.expected)
            << *c.after;
    }
    EXPECT_EQ(cloud::download_file_name(std::nullopt, "7"), "tessarond-backup-7.zip");
    EXPECT_EQ(cloud::download_file_name("inline", "7"), "tessarond-backup-7.zip");
    // The parameter name is matched in lower case, so this header counts as one without a file
    // name.
    EXPECT_EQ(cloud::download_file_name("attachment; FILENAME=a.sql", "7"),
              "tessarond-backup-7.zip");
    // An id cannot move the default name out of the folder.
    EXPECT_EQ(cloud::download_file_name(std::nullopt, "../7"), "tessarond-backup-..7.zip");
    // In an id the separators are removed and the text around them stays, whereas a header's name
    // is cut at them: "a\\b/c:d" keeps all four letters.
    EXPECT_EQ(cloud::download_file_name(std::nullopt, "a\\b/c:d"), "tessarond-backup-abcd.zip");
}

TEST(DownloadFileName, SanitizingDropsWhatNoFileNameHolds) {
    // The literal is split after \x7f because the "e" that follows is a hexadecimal digit and
    // would be read as part of the escape. U+0085 shows that control characters beyond ASCII are
    // dropped too.
    EXPECT_EQ(cloud::sanitize_download_file_name("a\x01<b>|c*\"d?:\x7f"
                                                 "e\u0085f"),
              "abcdef");
    // Both slashes pass through, so a caller that needs a bare file name has to deal with
    // separators itself.
    EXPECT_EQ(cloud::sanitize_download_file_name("ñ; =,/\\ü"), "ñ; =,/\\ü");
}

// Builds a small tree in which each entry defeats one careless check: Downloads2 shares the root's
// leading text, link-out sits inside the root but leads to outside, and file.sql is no folder.
class AllowedRoots : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root() / "Downloads/sub");
        fs::create_directories(root() / "Downloads2");
        fs::create_directories(root() / "outside");
        // The temporary stream closes at the end of the statement, so the file is on disk before
        // any test looks at it.
        std::ofstream(root() / "Downloads/file.sql") << "x";
        fs::create_directory_symlink(root() / "outside", root() / "Downloads/link-out");
    }
    fs::path root() const { return temp_.path(); }
    // The flag true admits the folders beneath the root as well as the root itself.
    std::vector<cloud::AllowedRoot> roots() const { return {{root() / "Downloads", true}}; }

    test_support::TempDir temp_;
};

// Paths are judged after links and ".." are resolved. Downloads/sub/../sub therefore passes, while
// Downloads/../outside and link-out end up elsewhere and fail. Downloads/missing fails although
// its text lies under the root, because nothing exists there.
TEST_F(AllowedRoots, WholeComponentsOfCanonicalFolders) {
    struct Case {
        fs::path folder;
        bool allowed;
    } cases[] = {
        {root() / "Downloads", true},
        {root() / "Downloads/sub", true},
        {root() / "Downloads/sub/../sub", true},
        {root() / "Downloads2", false},
        {root() / "Downloads/../outside", false},
        {root() / "Downloads/link-out", false},
        {root() / "Downloads/file.sql", false},
        {root() / "Downloads/missing/../..", false},
        {root() / "Downloads/missing", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cloud::path_under_allowed_root(c.folder, roots()), c.allowed) << c.folder;
    }
    // A root admitted by itself only.
    const std::vector<cloud::AllowedRoot> only_itself = {{root(), false}};
    // With the flag false the same folder passes, but a folder directly beneath it does not.
    EXPECT_TRUE(cloud::path_under_allowed_root(root(), only_itself));
    EXPECT_FALSE(cloud::path_under_allowed_root(root() / "outside", only_itself));
}

}  // namespace
