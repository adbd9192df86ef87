// The pure rules of the service client: the base address (with the
// addresses that URL parsers read differently), path segments, the device
// name and its sources, versions, reason phrases, and the readers and
// writers of the service's records.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "cloud/cloud.h"
#include "support/invoke_process.h"

namespace {

using util::Json;

const std::string D = TESSAROND_SERVICE_DOMAIN;
// Must stay below D: objects in one source file are initialised from top to bottom, and this one
// reads D.
const std::string kDefault = "https://" + D;

// std::toupper is undefined for negative values other than EOF, hence the step through unsigned
// char.
std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

TEST(BaseAddress, TakesOnlyHttpsAddressesOfTheServiceDomain) {
    struct Case {
        // nullopt stands for a variable that is not set, as distinct from one set to an empty
        // text.
        std::optional<std::string> configured;
        std::string expected;
    } cases[] = {
        {std::nullopt, kDefault},
        {"", kDefault},
        {" \t\u00a0 ", kDefault},
        // Letter case is ignored by the test and kept in the result.
        {" HTTPS://API." + upper(D) + "/ \n", "HTTPS://API." + upper(D)},
        {"https://" + D + ":8443/", "https://" + D + ":8443"},
        {"https://api." + D + "///", "https://api." + D},
        {"https://" + D + "/base/", "https://" + D + "/base"},
        {"https://a.b." + D + "/x?y=1", "https://a.b." + D + "/x?y=1"},
        {"http://" + D, kDefault},
        {"https://other" + D, kDefault},
        {"https://" + D + ".example.org", kDefault},
        {"https://127.0.0.1:8443", kDefault},
        {"ftp://" + D, kDefault},
        {"https://", kDefault},
        {"https://" + D + ":port/", kDefault},
        // Parsers disagree on these: libcurl connects to evil.example for the
        // first two, and reads the third's host as "<D>.evil" where a WHATWG
        // parser decodes it.
        {"https://" + D + "\\@evil.example/x", kDefault},
        {"https://" + D + "@evil.example/x", kDefault},
        {"https://user:pw@" + D + "/x", kDefault},
        {"https://" + D + "%2eevil/x", kDefault},
        {"https://api.%64" + D.substr(1), kDefault},
        {"https://" + D + " .evil.example/", kDefault},
        {"https://" + D + "\t/x", kDefault},
        {"https://evil.example/." + D, kDefault},
        {"https://evil.example?." + D, kDefault},
        {"https://evil.example#." + D, kDefault},
        {"https://evil.example\\." + D, kDefault},
        // No authority before the third "/": libcurl reads one after it.
        {"https:///api." + D, kDefault},
        {"https:///user@" + D + "/x", kDefault},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cloud::base_url_from(c.configured), c.expected)
            << (c.configured ? *c.configured : "(unset)");
    }
}

// The variable changes twice within one process, so a value remembered from the first call would
// fail the later checks. The test ends with the variable unset, which tests that run afterwards in
// the same process will see.
TEST(BaseAddress, IsReadFromTheEnvironmentAtEachCall) {
    ::setenv("TESSAROND_API_URL", ("https://" + D + "/base/").c_str(), 1);
    // The base loses its trailing slash and the path brings its own, so they join with exactly
    // one.
    EXPECT_EQ(cloud::cloud_url("/api/auth/login"), "https://" + D + "/base/api/auth/login");
    ::setenv("TESSAROND_API_URL", ("https://api." + D + "/\xff").c_str(), 1);
    // The host alone would be accepted; one invalid byte in the path is enough to discard the
    // whole value.
    EXPECT_EQ(cloud::cloud_base_url(), kDefault) << "not valid UTF-8";
    ::unsetenv("TESSAROND_API_URL");
    EXPECT_EQ(cloud::cloud_url("/api/v2/me"), kDefault + "/api/v2/me");
}

// Letters, digits and - . _ ~ stay, and each other byte becomes % with two upper-case hexadecimal
// digits, so "é", two bytes in UTF-8, gives %C3%A9. A segment that is exactly "." or ".." has its
// dots escaped, because URL handling would otherwise resolve it as a step in the path. In
// "../admin" the dots can stay: with the slash escaped, the segment is no longer a dot segment.
TEST(PathSegment, KeepsIdsAndEscapesWhatCouldLeaveTheSegment) {
    struct Case {
        std::string id;
        std::string segment;
    } cases[] = {
        {"42", "42"},
        {"7c9e6679-7425-40de-944b-e07fc1f90ae7", "7c9e6679-7425-40de-944b-e07fc1f90ae7"},
        {"a_b.c~d", "a_b.c~d"},
        {"../admin", "..%2Fadmin"},
        {"..", "%2E%2E"},
        {".", "%2E"},
        {"a/b?c#d", "a%2Fb%3Fc%23d"},
        {"  ", "%20%20"},
        {"", ""},
        {"100%", "100%25"},
        {"é", "%C3%A9"},
    };
    for (const Case& c : cases) EXPECT_EQ(cloud::path_segment(c.id), c.segment) << c.id;
}

// A folder on the PATH whose `hostname` prints what a case asks for.
class DeviceName : public ::testing::Test {
protected:
    void SetUp() override {
        // std::getenv returns null for an unset variable, and a std::string must not be built from
        // null. The value is kept because hostname_prints replaces PATH entirely.
        saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::unsetenv("COMPUTERNAME");
        ::unsetenv("HOSTNAME");
    }
    // GoogleTest runs this after a failed assertion too, so later tests get a working PATH back.
    void TearDown() override {
        ::setenv("PATH", saved_path_.c_str(), 1);
        ::unsetenv("COMPUTERNAME");
        ::unsetenv("HOSTNAME");
    }
    // nullopt: no `hostname` on the PATH at all.
    void hostname_prints(const std::optional<std::string>& output) {
        // Two separate folders, so a case without the program never finds a script left behind by
        // an earlier case.
        const std::string folder = bin_ / (output ? "with" : "without");
        ::mkdir(folder.c_str(), 0700);
        if (output) {
            const std::string program = folder + "/hostname";
            // The output goes between single quotes in the script, so a case must not contain one.
            // printf '%s' adds no newline, which leaves the line ending to each case. The exit
            // status 3 shows that the output is used even when the program reports failure. The
            // interpreter is named by its full path because PATH holds nothing but this folder.
            std::ofstream(program) << "#!/bin/sh\nprintf '%s' '" << *output << "'\nexit 3\n";
            ::chmod(program.c_str(), 0700);
        }
        ::setenv("PATH", folder.c_str(), 1);
    }
    // Keeps unset and empty apart, since the cases test both.
    static void set(const char* name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }

    test_support::TempDir bin_;
    std::string saved_path_;
};

// COMPUTERNAME comes first, then HOSTNAME, then the program. A variable's value is taken as it
// stands, so " pc 1 " keeps its blanks, while the program's output is trimmed. A source that is
// empty or not valid UTF-8 is passed over, and the next one is asked.
TEST_F(DeviceName, FirstSourceWithANameWins) {
    struct Case {
        std::optional<std::string> computer_name, host_name, program;
        std::optional<std::string> expected;  // nullopt: no source gives one
    } cases[] = {
        {" pc 1 ", "srv01", "prog", " pc 1 "},
        {"", "srv01", "prog", "srv01"},
        {std::nullopt, std::nullopt, "pc-7\n", "pc-7"},
        {"", "", "  pc-8 \n", "pc-8"},
        {std::nullopt, std::nullopt, " \n", std::nullopt},
        {std::nullopt, std::nullopt, "\xff\xfe", std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"\xff", std::nullopt, "prog", "prog"},
    };
    // Both variables and the PATH are set anew on each pass, so nothing carries over from the
    // previous row.
    for (const Case& c : cases) {
        set("COMPUTERNAME", c.computer_name);
        set("HOSTNAME", c.host_name);
        hostname_prints(c.program);
        const std::string what = c.computer_name.value_or("(unset)") + " / " +
                                 c.host_name.value_or("(unset)") + " / " +
                                 c.program.value_or("(none)");
        EXPECT_EQ(cloud::computer_name(), c.expected) << what;
        // Unlike computer_name, the display name has a fixed fallback and is therefore never
        // missing.
        EXPECT_EQ(cloud::device_display_name(), c.expected.value_or("PC Windows")) << what;
    }
}

TEST(HeaderValue, AllowsTabAndRefusesOtherControlCharacters) {
    // Bytes above ASCII are allowed, so a device name with accents can be sent.
    EXPECT_TRUE(cloud::is_header_value("PC\tde Ana ñ"));
    for (const std::string& bad :
         std::vector<std::string>{"a\rb", "a\nb", std::string("a\0b", 3), "a\x7f", "a\x1b"}) {
        // Written as JSON so that control characters appear escaped in the failure message.
        EXPECT_FALSE(cloud::is_header_value(bad)) << Json(bad).dump();
    }
}

TEST(Versions, CompareByTheirNumericPieces) {
    struct Case {
        std::string latest;
        bool newer;
    } cases[] = {
        {"0.1.7", true},
        {"0.1.6", false},
        {"0.1.6.0", false},
        {"0.1", false},
        {"0.2", true},
        {"1", true},
        {"0.01.7", true},
        {"0.1.7-beta", false},
        {"+0.+1.+7", true},
        {"0.1.-7", false},
        {"", false},
        {"0..1.7", true},
        {"0.1.4294967296", false},
        {"0.1.4294967295", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cloud::is_newer_version(c.latest, "0.1.6"), c.newer) << c.latest;
    }
    // Eight pieces, three numbers: "+1" gives 1, "03" gives 3 and "4" gives 4. The negative one,
    // the bare signs, "x" and the empty piece are dropped, so the position of what follows shifts.
    EXPECT_THAT(cloud::parse_version_parts("+1.-2.+.-.x.03..4"), ::testing::ElementsAre(1, 3, 4));
}

// The 0.1.6 in the expected values is in none of the manifests: it is the client's own version,
// and these expectations change with it.
TEST(UpdateManifest, ReadsItsValuesWithTheirDefaults) {
    const Json full = Json::parse(R"({"version": "0.1.7", "notes": "n", "mandatory": true,
        "platforms": {"linux-x86_64": {"url": "https://d/x.tar.gz", "signature": "s"},
                      "windows-x86_64": {"url": "https://d/x.exe"}}})");
    // The linux-x86_64 entry supplies the address; the windows-x86_64 one beside it is not used.
    EXPECT_EQ(cloud::read_update_manifest(full),
              (cloud::UpdateInfo{"0.1.6", "0.1.7", true, "n", "https://d/x.tar.gz", true}));

    // A version that is not text falls back to the client's own, so no update is reported. The
    // text "true" does not make an update mandatory, and an empty address counts as none.
    const Json odd = Json::parse(R"({"version": 17, "notes": 5, "mandatory": "true",
        "platforms": {"linux-x86_64": {"url": ""}}})");
    EXPECT_EQ(cloud::read_update_manifest(odd),
              (cloud::UpdateInfo{"0.1.6", "0.1.6", false, "", std::nullopt, false}));
    EXPECT_EQ(cloud::read_update_manifest(Json::array()),
              (cloud::UpdateInfo{"0.1.6", "0.1.6", false, "", std::nullopt, false}));
    // The missing address is written as null and its key stays, unlike the session status below,
    // which leaves such keys out.
    EXPECT_EQ(cloud::update_info_json(cloud::read_update_manifest(odd)).dump(),
              R"({"current_version":"0.1.6","latest_version":"0.1.6","update_available":false,)"
              R"("notes":"","download_url":null,"mandatory":false})");
}

TEST(ReasonPhrase, IsTheRegistrysOrEmpty) {
    EXPECT_EQ(cloud::reason_phrase(401), "Unauthorized");
    EXPECT_EQ(cloud::reason_phrase(500), "Internal Server Error");
    EXPECT_EQ(cloud::reason_phrase(204), "No Content");
    // A number without a registered phrase gives an empty text, not an error or a guess from its
    // class.
    EXPECT_EQ(cloud::reason_phrase(599), "");
    EXPECT_EQ(cloud::reason_phrase(0), "");
}

TEST(SessionStatus, HasExactlyTwoShapesAndLeavesAbsentKeysOut) {
    // The fields are id, email, name, avatar, discord avatar and the linked flag. The empty name
    // is a value and is written; the two avatars are absent, and so are their keys.
    storage::CachedProfile bare{"u1", "ana@example.com", "", std::nullopt, std::nullopt, false};
    EXPECT_EQ(cloud::session_status_json(cloud::session_status_from_profile(bare, true, 99)).dump(),
              R"({"available":true,"user_id":"u1","user_email":"ana@example.com",)"
              R"("user_name":"","discord_linked":false,"has_api_token":true,"expires_at":99})");

    // The discord avatar is an empty text here, not absent, so its key must appear with "".
    storage::CachedProfile full{"u2", "b@example.com", "Bea", "https://a/1.png", "", true};
    EXPECT_EQ(cloud::session_status_json(cloud::session_status_from_profile(full, false, 7)).dump(),
              R"({"available":true,"user_id":"u2","user_email":"b@example.com","user_name":"Bea",)"
              R"("user_avatar":"https://a/1.png","discord_avatar":"","discord_linked":true,)"
              R"("has_api_token":false,"expires_at":7})");

    // The second shape drops the user's keys altogether, and discord_linked is false.
    EXPECT_EQ(cloud::session_status_json(cloud::session_status_without_profile(false, 5)).dump(),
              R"({"available":false,"discord_linked":false,"has_api_token":false,"expires_at":5})");
}

// The id must be a non-empty text and is kept untrimmed. An email of the wrong kind becomes empty,
// and a missing or empty name is replaced by the email. The top-level user is tried when data has
// no user, as with an empty array; a data.user of the wrong kind settles the search with no
// profile, even when a good user stands beside it.
TEST(ProfileReplies, TheProfileOfMeComesFromDataUserOrUser) {
    struct Case {
        const char* reply;
        std::optional<storage::CachedProfile> profile;
    } cases[] = {
        {R"({"data": {"user": {"id": "u1", "email": "a@x", "name": ""}}})",
         storage::CachedProfile{"u1", "a@x", "a@x", std::nullopt, std::nullopt, false}},
        {R"({"user": {"id": "u1", "email": "a@x"}})",
         storage::CachedProfile{"u1", "a@x", "a@x", std::nullopt, std::nullopt, false}},
        {R"({"data": {"user": {"id": " u1 ", "email": 5, "name": "Ana", "displayAvatarUrl": "p",
             "discordAvatarUrl": "d", "discordLinked": true}}})",
         storage::CachedProfile{" u1 ", "", "Ana", "p", "d", true}},
        {R"({"data": [], "user": {"id": "u3"}})",
         storage::CachedProfile{"u3", "", "", std::nullopt, std::nullopt, false}},
        {R"({"data": {"user": "x"}, "user": {"id": "u3"}})", std::nullopt},
        {R"({"user": {"id": 12, "email": "a@x"}})", std::nullopt},
        {R"({"user": {"id": "", "email": "a@x"}})", std::nullopt},
        {R"({"data": {"id": "u1", "email": "a@x"}})", std::nullopt},
        {R"([{"user": {"id": "u1"}}])", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cloud::profile_from_me_reply(Json::parse(c.reply)), c.profile) << c.reply;
    }
}

// Here the id and email are trimmed, unlike in the reply of me, so an id of blanks gives no
// profile. The name keeps its blanks. The number 1 does not count as a true discord_linked, and an
// empty avatar stays an empty text instead of becoming absent.
TEST(ProfileReplies, TheSignInProfileTrimsAndFallsBackToTheEmail) {
    struct Case {
        const char* user;
        std::optional<storage::CachedProfile> profile;
    } cases[] = {
        {R"({"id": " u1 ", "email": " a@x ", "name": "", "avatar": "", "discord_linked": 1})",
         storage::CachedProfile{"u1", "a@x", "a@x", "", std::nullopt, false}},
        {R"({"id": "u1", "name": " Ana ", "discord_avatar": "d", "discord_linked": true})",
         storage::CachedProfile{"u1", "", " Ana ", std::nullopt, "d", true}},
        {R"({"id": "  "})", std::nullopt},
        {R"({"id": 7})", std::nullopt},
        {R"("u1")", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cloud::profile_from_user_json(Json::parse(c.user)), c.profile) << c.user;
    }
}

// A port that cannot be used becomes 3306 without an error. "070" is read as decimal 70, not
// octal. 65535 is the largest value that fits; 70000 and the 23-digit text are out of range. A
// plus sign is accepted, but a leading blank or a letter spoils the whole text, and the JSON
// number 5432 is ignored because it is not text.
TEST(ImportReaders, PortsAreReadFromTextOnly) {
    struct Case {
        const char* settings;
        std::uint16_t port;
    } cases[] = {
        {R"({"dbPort": "5432"})", 5432},
        {R"({"dbPort": "+5432"})", 5432},
        {R"({"dbPort": "070"})", 70},
        {R"({"dbPort": "65535"})", 65535},
        {R"({"dbPort": "70000"})", 3306},
        {R"({"dbPort": "54a2"})", 3306},
        {R"({"dbPort": ""})", 3306},
        {R"({"dbPort": "+"})", 3306},
        {R"({"dbPort": "-1"})", 3306},
        {R"({"dbPort": " 5432"})", 3306},
        {R"({"dbPort": 5432})", 3306},
        {R"({})", 3306},
        {R"({"dbPort": "99999999999999999999999"})", 3306},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cloud::read_service_port(Json::parse(c.settings)), c.port) << c.settings;
    }
}

// The id "7" and the fallback name come from the caller, not from the settings. A missing name
// takes the fallback, but an empty one is kept, and the same holds for dbName: absent gives
// nullopt, empty gives "". A type that is not text becomes mysql.
TEST(ImportReaders, CandidatesNeedAHostAndAUser) {
    using cloud::ImportCandidate;
    struct Case {
        const char* settings;
        std::optional<ImportCandidate> candidate;
    } cases[] = {
        {R"({"dbHost": "h", "dbPort": "3307", "dbUser": "u", "dbPassword": "p", "dbName": "d",
             "name": "N", "type": "postgresql"})",
         ImportCandidate{"7", "N", "postgresql", "h", 3307, "u", "p", "d"}},
        {R"({"dbHost": "h", "dbUser": "u"})",
         ImportCandidate{"7", "Default", "mysql", "h", 3306, "u", "", std::nullopt}},
        {R"({"dbHost": "h", "dbUser": "u", "name": "", "dbName": "", "type": 3})",
         ImportCandidate{"7", "", "mysql", "h", 3306, "u", "", ""}},
        {R"({"dbHost": "", "dbUser": "u"})", std::nullopt},
        {R"({"dbHost": "h", "dbUser": ""})", std::nullopt},
        {R"({"dbHost": "h"})", std::nullopt},
        {R"([{"dbHost": "h", "dbUser": "u"}])", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cloud::read_import_candidate(Json::parse(c.settings), "7", "Default"),
                  c.candidate)
            << c.settings;
    }
    // The absent database is written as null, so the record has the same eight keys for each
    // candidate.
    EXPECT_EQ(cloud::import_candidate_json(
                  ImportCandidate{"7", "N", "mysql", "h", 1, "u", "p", std::nullopt})
                  .dump(),
              R"({"id":"7","name":"N","db_type":"mysql","host":"h","port":1,"user":"u",)"
              R"("password":"p","database":null})");
}

TEST(Replies, LenientReadsCountOnlyTheExpectedTypes) {
    const Json value = Json::parse(R"({"t": "x", "e": "", "n": 1, "b": false, "z": null})");
    EXPECT_EQ(cloud::text_member(value, "t"), "x");
    EXPECT_EQ(cloud::text_member(value, "e"), "");
    // The number 1 is not turned into the text "1", nor into a flag two lines below.
    EXPECT_EQ(cloud::text_member(value, "n"), std::nullopt);
    EXPECT_EQ(cloud::flag_member(value, "b"), false);
    EXPECT_EQ(cloud::flag_member(value, "n"), std::nullopt);
    EXPECT_FALSE(cloud::is_true(value, "z"));
    // Members are looked up in objects; an array has none, even under a name that looks like an
    // index.
    EXPECT_EQ(cloud::member(Json::array({1}), "0"), nullptr);

    cloud::Reply html{500, {}, "<html>oops</html>"};
    auto parsed = html.json();
    // Must stop the test here if parsing succeeded, because the next line reads an error that
    // would not exist.
    ASSERT_FALSE(parsed);
    EXPECT_THAT(parsed.error().message(), ::testing::StartsWith("error decoding response body: "));
    // The byte FF cannot occur in UTF-8; it comes out as EF BF BD, the three bytes of U+FFFD, and
    // the text around it is kept.
    EXPECT_EQ((cloud::Reply{200, {}, "{\"a\":\"\xff\"}"}).text(), "{\"a\":\"\xef\xbf\xbd\"}");
}

// The members are listed out of order on purpose to make the sorting visible: the text depends on
// the keys and not on the order in which a caller adds them. The timestamp stays a number, without
// quotes.
TEST(RequestBodies, AreWrittenWithTheirMembersSorted) {
    const cloud::Body body{
        {"pc_name", "PC"}, {"app_version", "0.1.6"}, {"timestamp", 5}, {"email", "a@x"}};
    EXPECT_EQ(cloud::body_text(body),
              R"({"app_version":"0.1.6","email":"a@x","pc_name":"PC","timestamp":5})");
}

}  // namespace
