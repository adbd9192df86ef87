/*
 * Checks how read_record turns a parsed JSON value into a plain struct, from an object by key or
 * from an array by position. The sample structs each have a reader that binds the members to field
 * descriptions and returns the filled struct or the first fault. Tests send text through parse,
 * then a reader, and compare either the members or the whole fault message through fault. The
 * order of a reader's field list matters: it sets the array positions and which missing field is
 * named first.
 */
#include "util/record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "support/param_names.h"

namespace {

using util::Json;

// Records shaped like the ones the modules read, with their readers written
// the way the owners write them.
struct ConnectionInput {
    // An optional member ends up as nullopt both when its key is absent and when it is null. An
    // empty string is a value of its own and is kept.
    std::optional<std::string> id;
    std::string name;
    std::string host;
    // The member's type sets the accepted range: 0 to 65535 here, with anything else a fault and
    // not a wrapped number.
    std::uint16_t port = 0;
    std::string user;
    std::string password;
    std::optional<std::string> database;
    std::optional<std::string> db_type;
    std::optional<std::string> mysql_client_lib;
    std::optional<std::string> pg_ssl_mode;
    std::optional<std::string> color;
    std::optional<bool> favorite;
};

// Each field description refers to a member of the local struct, and read_record writes through
// it. On a fault TRY_STATUS returns at once, so a half-filled struct doesn't reach the caller. The
// list order is also the array layout: port is fourth, so the array form has it at index 3. Moving
// a line changes what arrays mean, though not objects.
util::Result<ConnectionInput> read_connection_input(const Json& value) {
    ConnectionInput in;
    TRY_STATUS(util::read_record("ConnectionInput", value,
                                 {
                                     util::optional_field("id", in.id),
                                     util::required_field("name", in.name),
                                     util::required_field("host", in.host),
                                     util::required_field("port", in.port),
                                     util::required_field("user", in.user),
                                     util::required_field("password", in.password),
                                     util::optional_field("database", in.database),
                                     util::optional_field("db_type", in.db_type),
                                     util::optional_field("mysql_client_lib", in.mysql_client_lib),
                                     util::optional_field("pg_ssl_mode", in.pg_ssl_mode),
                                     util::optional_field("color", in.color),
                                     util::optional_field("favorite", in.favorite),
                                 }));
    return in;
}

// The required members come first. In array form values can be left out just at the end, so
// defaults are of use there only as a tail.
struct CachedProfile {
    std::string user_id;
    std::string user_email;
    std::string user_name;
    std::optional<std::string> user_avatar;
    std::optional<std::string> discord_avatar;
    bool discord_linked = false;
};

// A defaulted field may be left out in both forms, whereas an optional_field may be absent from an
// object but still needs its place in an array. That is why a three-element array is enough here,
// while ConnectionInput wants all 12.
util::Result<CachedProfile> read_cached_profile(const Json& value) {
    CachedProfile p;
    TRY_STATUS(util::read_record(
        "CachedProfile", value,
        {
            util::required_field("user_id", p.user_id),
            util::required_field("user_email", p.user_email),
            util::required_field("user_name", p.user_name),
            util::defaulted_field("user_avatar", p.user_avatar, std::nullopt),
            util::defaulted_field("discord_avatar", p.discord_avatar, std::nullopt),
            util::defaulted_field("discord_linked", p.discord_linked, false),
        }));
    return p;
}

// All four members have defaults, so both {} and [] give a usable record. A missing expires_at
// reads as 0.
struct StoredDesktopSession {
    std::optional<std::string> api_token;
    std::optional<std::string> api_token_enc;
    std::optional<std::string> profile_enc;
    std::uint64_t expires_at = 0;
};

util::Result<StoredDesktopSession> read_session(const Json& value) {
    StoredDesktopSession s;
    TRY_STATUS(
        util::read_record("StoredDesktopSession", value,
                          {
                              util::defaulted_field("api_token", s.api_token, std::nullopt),
                              util::defaulted_field("api_token_enc", s.api_token_enc, std::nullopt),
                              util::defaulted_field("profile_enc", s.profile_enc, std::nullopt),
                              util::defaulted_field("expires_at", s.expires_at, std::uint64_t{0}),
                          }));
    return s;
}

// A record holding other records and raw values.
struct Holder {
    std::optional<CachedProfile> profile;
    std::vector<CachedProfile> others;
    std::vector<std::string> tags;
    // Takes whatever JSON is there without looking into it. As the field is required the key must
    // be present, but null counts as a value.
    Json extra;
    std::string mode;
};

// A field that holds a record is given that record's reader, and list_of turns a reader for one
// record into a reader for a list of them. Strings and lists of strings need no reader. A fault
// inside a nested record comes out as the fault of the whole read.
util::Result<Holder> read_holder(const Json& value) {
    Holder h;
    TRY_STATUS(util::read_record(
        "Holder", value,
        {
            util::optional_field("profile", h.profile, read_cached_profile),
            util::defaulted_field("others", h.others, std::vector<CachedProfile>{},
                                  util::list_of(read_cached_profile)),
            util::defaulted_field("tags", h.tags, std::vector<std::string>{}),
            util::required_field("extra", h.extra),
            util::defaulted_field("mode", h.mode, "prefer"),
        }));
    return h;
}

// The readers under test take parsed values, so bad syntax in a test's own text is reported here.
// The test then goes on with null, which the readers refuse as a wrong type.
Json parse(std::string_view text) {
    auto parsed = util::parse_json_strict(text);
    EXPECT_TRUE(parsed.has_value()) << parsed.error().message;
    return parsed.value_or(Json());
}

// Turns a result into one string, so that a single comparison covers both outcomes and a failure
// prints the message that came instead.
template <typename T>
std::string fault(const util::Result<T>& result) {
    return result ? std::string("ok") : result.error().message();
}

// The expected fault is the whole message, or "ok" where the text must be accepted.
struct FaultCase {
    const char* json;
    const char* fault;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << "{json: " << test_support::quoted_text(c.json)
        << ", fault: " << test_support::quoted_text(c.fault) << "}";
}

class ConnectionInputFaults : public testing::TestWithParam<FaultCase> {};

// A text may hold several faults, but a reader stops at one. The cases also fix which one that is.
TEST_P(ConnectionInputFaults, NameTheFirstFault) {
    EXPECT_EQ(fault(read_connection_input(parse(GetParam().json))), GetParam().fault)
        << GetParam().json;
}

// A macro and not a constant, because it is joined to the literals beside it at compile time. It
// holds the required fields except port, which the cases add themselves.
#define BASE R"("name": "n", "host": "h", "user": "u", "password": "")"

// What follows the shared fields: it is what tells those cases apart.
std::string_view after_base(std::string_view json) {
    // The prefix must match the literals below to the character, including the comma and space.
    // For {"name": ..., "password": "", "port": -1} it leaves "port": -1}. Texts that don't start
    // this way come back whole.
    constexpr std::string_view base = "{" BASE ", ";
    return json.starts_with(base) ? json.substr(base.size()) : json;
}

// Keys are matched by case, so "Name" counts as unknown and name is missing. When several fields
// are missing, the first in list order is named: the text without name and host reports name. In
// array form elements are read in turn, so 70000 at index 3 fails before the array is found to be
// short. Past the end, 11 elements are too few and 13 too many.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectionInputFaults,
    testing::Values(
        FaultCase{"{" BASE R"(, "port": 3306})", "ok"},
        FaultCase{"{" BASE R"(, "port": 70000})", "invalid value: integer `70000`, expected u16"},
        FaultCase{"{" BASE R"(, "port": -1})", "invalid value: integer `-1`, expected u16"},
        FaultCase{"{" BASE R"(, "port": 3306.0})",
                  "invalid type: floating point `3306.0`, expected u16"},
        FaultCase{"{" BASE R"(, "port": 3306.5})",
                  "invalid type: floating point `3306.5`, expected u16"},
        FaultCase{"{" BASE R"(, "port": "3306"})", "invalid type: string \"3306\", expected u16"},
        FaultCase{"{" BASE R"(, "port": null})", "invalid type: null, expected u16"},
        FaultCase{R"({"name": "n", "host": "h", "port": 1, "user": "u"})",
                  "missing field `password`"},
        FaultCase{R"({"port": 1, "user": "u", "password": ""})", "missing field `name`"},
        FaultCase{R"({"Name": "n", "host": "h", "port": 1, "user": "u", "password": ""})",
                  "missing field `name`"},
        FaultCase{R"({"name": null, "host": "h", "port": 1, "user": "u", "password": ""})",
                  "invalid type: null, expected a string"},
        // A type fault met during the scan wins over a missing key.
        FaultCase{R"({"favorite": "yes"})", "invalid type: string \"yes\", expected a boolean"},
        FaultCase{"{" BASE R"(, "port": 1, "favorite": 1})",
                  "invalid type: integer `1`, expected a boolean"},
        FaultCase{"{" BASE R"(, "port": 1, "database": 5})",
                  "invalid type: integer `5`, expected a string"},
        FaultCase{"\"x\"", "invalid type: string \"x\", expected struct ConnectionInput"},
        FaultCase{"null", "invalid type: null, expected struct ConnectionInput"},
        FaultCase{"7", "invalid type: integer `7`, expected struct ConnectionInput"},
        FaultCase{R"([null, "n", "h", 1, "u", "p", null, null, null, null, null, null])", "ok"},
        FaultCase{R"([null, "n", "h", 1, "u", "p", null, null, null, null, null])",
                  "invalid length 11, expected struct ConnectionInput with 12 elements"},
        FaultCase{"[]", "invalid length 0, expected struct ConnectionInput with 12 elements"},
        FaultCase{R"([null, "n", "h", 1, "u", "p", null, null, null, null, null, null, 1])",
                  "invalid length 13, expected fewer elements in array"},
        FaultCase{R"([null, "n", "h", 70000])", "invalid value: integer `70000`, expected u16"},
        FaultCase{R"([null, null])", "invalid type: null, expected a string"}),
    test_support::case_names([](const FaultCase& c) { return after_base(c.json); }));

#undef BASE

TEST(ConnectionInput, ObjectFormReadsValuesAndAbsence) {
    // created_at and is_connected are not in the field list and are passed over. The keys are also
    // out of list order, which makes no difference in object form.
    auto in = read_connection_input(
        parse(R"({"created_at": 5, "is_connected": true, "port": 0, "name": "n",
        "host": "/tmp/a.db", "user": "", "password": "", "database": null, "color": "blue", "favorite": null,
        "id": ""})"));
    ASSERT_TRUE(in.has_value()) << in.error().message();
    // Present but empty is not the same as absent: this is "" and not nullopt.
    EXPECT_EQ(in->id, "");
    EXPECT_EQ(in->host, "/tmp/a.db");
    EXPECT_EQ(in->port, 0);
    // A null database and a db_type that isn't there at all read the same.
    EXPECT_EQ(in->database, std::nullopt);
    EXPECT_EQ(in->db_type, std::nullopt);
    EXPECT_EQ(in->color, "blue");
    EXPECT_EQ(in->favorite, std::nullopt);
}

TEST(ConnectionInput, ArrayFormReadsByPosition) {
    // Fills most of the 12 places to show that nothing shifts: a null takes up its place, so
    // "require" at index 9 still lands in pg_ssl_mode. 65535 is the top of the port's range.
    auto in = read_connection_input(parse(
        R"(["i", "n", "h", 65535, "u", "p", "d", "postgresql", null, "require", null, true])"));
    ASSERT_TRUE(in.has_value()) << in.error().message();
    EXPECT_EQ(in->id, "i");
    EXPECT_EQ(in->port, 65535);
    EXPECT_EQ(in->db_type, "postgresql");
    EXPECT_EQ(in->mysql_client_lib, std::nullopt);
    EXPECT_EQ(in->pg_ssl_mode, "require");
    EXPECT_EQ(in->favorite, true);
}

// The reader isn't involved: the strict parser refuses the text first. A reader given a value from
// that parser therefore never has to choose between two values for one key.
TEST(ConnectionInput, RepeatedKeyFailsAtParse) {
    auto parsed = util::parse_json_strict(
        R"({"name": "a", "host": "h", "port": 1, "user": "u", "password": "",
        "name": "b"})");
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().message, "duplicate field `name`");
}

TEST(CachedProfile, DefaultsFillTheTailOfBothForms) {
    // The same record as an object and as an array of its three required values. Both must give
    // the same defaults.
    for (const char* text :
         {R"({"user_id": "1", "user_email": "e", "user_name": "n"})", R"(["1", "e", "n"])"}) {
        auto p = read_cached_profile(parse(text));
        ASSERT_TRUE(p.has_value()) << p.error().message();
        EXPECT_EQ(p->user_name, "n");
        EXPECT_EQ(p->user_avatar, std::nullopt);
        EXPECT_FALSE(p->discord_linked);
    }
    // With the tail given in full, the values replace the defaults; null in the fifth place is
    // fine as that member is optional.
    auto full = read_cached_profile(parse(R"(["1", "e", "n", "a.png", null, true])"));
    ASSERT_TRUE(full.has_value()) << full.error().message();
    EXPECT_EQ(full->user_avatar, "a.png");
    EXPECT_TRUE(full->discord_linked);

    // The 2 is the index of the first field that is neither given nor defaulted, here user_name.
    // The 6 counts all fields, including those that may be left out.
    EXPECT_EQ(fault(read_cached_profile(parse(R"(["1", "e"])"))),
              "invalid length 2, expected struct CachedProfile with 6 elements");
    EXPECT_EQ(fault(read_cached_profile(parse(R"(["1", "e", "n", null, null, false, 0])"))),
              "invalid length 7, expected fewer elements in array");
    // A defaulted field given null is a type fault unless its type is optional.
    EXPECT_EQ(
        fault(read_cached_profile(parse(R"({"user_id": "1", "user_email": "e", "user_name": "n",
        "discord_linked": null})"))),
        "invalid type: null, expected a boolean");
    // The same null that fails for the bool is accepted here, because the member can hold nullopt.
    EXPECT_EQ(
        fault(read_cached_profile(parse(R"({"user_id": "1", "user_email": "e", "user_name": "n",
        "user_avatar": null})"))),
        "ok");
}

TEST(StoredDesktopSession, EveryFieldMayBeMissing) {
    // Arrays of no, one and three elements stop before expires_at in the fourth place, so its
    // default is used each time.
    for (const char* text : {"{}", "[]", R"([null])", R"([null, null, null])"}) {
        auto s = read_session(parse(text));
        ASSERT_TRUE(s.has_value()) << text << ": " << s.error().message();
        EXPECT_EQ(s->api_token, std::nullopt);
        EXPECT_EQ(s->expires_at, 0u);
    }
    auto s = read_session(parse(R"([null, "v2dpapi:AA==", null, 1700000000])"));
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->api_token_enc, "v2dpapi:AA==");
    EXPECT_EQ(s->expires_at, 1700000000u);
    // One element more than there are fields is refused, even though all of the fields have been
    // read by then.
    EXPECT_EQ(fault(read_session(parse(R"([null, null, null, 1, 2])"))),
              "invalid length 5, expected fewer elements in array");
    // Being defaulted covers a missing key, not a null one: the type is still checked, and null is
    // no u64.
    EXPECT_EQ(fault(read_session(parse(R"({"expires_at": null})"))),
              "invalid type: null, expected u64");
    EXPECT_EQ(fault(read_session(parse(R"({"expires_at": -5})"))),
              "invalid value: integer `-5`, expected u64");
    EXPECT_EQ(fault(read_session(parse(R"("session")"))),
              "invalid type: string \"session\", expected struct StoredDesktopSession");
}

TEST(NestedRecords, ReadThroughTheirOwnReaders) {
    // The two forms can be mixed at different levels: profile is an array inside an object, and
    // the entry in others is an object. mode is left out to show its default.
    auto h = read_holder(
        parse(R"({"profile": ["1", "e", "n"], "others": [{"user_id": "2", "user_email": "f",
        "user_name": "m"}], "tags": ["a", "b"], "extra": {"any": [1, null]}})"));
    ASSERT_TRUE(h.has_value()) << h.error().message();
    ASSERT_TRUE(h->profile.has_value());
    EXPECT_EQ(h->profile->user_id, "1");
    ASSERT_EQ(h->others.size(), 1u);
    EXPECT_EQ(h->others[0].user_name, "m");
    // The outer parentheses are needed because the preprocessor would take the comma inside the
    // braces as the start of another macro argument.
    EXPECT_EQ(h->tags, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(h->extra.dump(), R"({"any":[1,null]})");
    EXPECT_EQ(h->mode, "prefer");

    // One null, two meanings. For the optional profile it is no value, while for extra it is the
    // value itself.
    auto null_profile = read_holder(parse(R"({"profile": null, "extra": null})"));
    ASSERT_TRUE(null_profile.has_value()) << null_profile.error().message();
    EXPECT_FALSE(null_profile->profile.has_value());
    EXPECT_TRUE(null_profile->extra.is_null());

    // The nested fault comes out in its own words, without saying that it arose under profile.
    // user_name is missing too, but user_email comes first in the list.
    EXPECT_EQ(fault(read_holder(parse(R"({"profile": {"user_id": "1"}, "extra": 1})"))),
              "missing field `user_email`");
    EXPECT_EQ(fault(read_holder(parse(R"({"profile": 5, "extra": 1})"))),
              "invalid type: integer `5`, expected struct CachedProfile");
    EXPECT_EQ(fault(read_holder(parse(R"({"others": {}, "extra": 1})"))),
              "invalid type: map, expected a sequence");
    EXPECT_EQ(fault(read_holder(parse(R"({"tags": ["a", 2], "extra": 1})"))),
              "invalid type: integer `2`, expected a string");
    EXPECT_EQ(fault(read_holder(parse(R"({"mode": null, "extra": 1})"))),
              "invalid type: null, expected a string");
    // Both checks stop at extra, the one required field. An absent profile is allowed in object
    // form. In the array below, null fills profile, and others and tags take their defaults. The 3
    // in that message is therefore the index of extra and not the length of the array, which is 1.
    EXPECT_EQ(fault(read_holder(parse(R"({})"))), "missing field `extra`");
    // Array form: "extra" is required, so an array of one element is short.
    EXPECT_EQ(fault(read_holder(parse(R"([null])"))),
              "invalid length 3, expected struct Holder with 5 elements");
}

}  // namespace
