// The record reader, through every record of the saved files and of the
// command arguments.
//
// Input: the first byte picks the record, the rest is its JSON text.
// Properties, for a text that reads:
//  - the record written out reads back, and writes the same again;
//  - the written values as an array in field order read the same;
//  - the input's keys in the reverse order, with a key the record does not
//    have added, read the same;
// and a text that does not read fails with a valid UTF-8 message.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/inputs.h"
#include "fuzz/fuzz_check.h"
#include "storage/session_file.h"
#include "storage/storage.h"
#include "util/json.h"
#include "util/text.h"

namespace {

using util::Json;

// An empty optional becomes an explicit null rather than a missing key, so every field keeps its
// slot. check_record turns these objects into arrays by position, and a dropped key would shift
// each later value into the wrong field.
template <typename T>
Json or_null(const std::optional<T>& value) {
    // Both branches are built as Json because the conditional operator needs one common type for
    // the value and the null.
    return value ? Json(*value) : Json(nullptr);
}

// Writers for the records that the program itself only reads, keys in field
// order.

Json device_identity_json(const storage::DeviceIdentityFile& d) {
    // The keys have to stay in the order in which the reader takes array elements. A field the
    // reader gains belongs here at the same position, or its value never reaches the forms that
    // check_record compares.
    return Json{{"device_id", d.device_id},
                {"private_key_enc", d.private_key_enc},
                {"public_key_hex", d.public_key_hex}};
}

Json stored_session_json(const storage::StoredDesktopSession& s) {
    return Json{{"api_token", or_null(s.api_token)},
                {"api_token_enc", or_null(s.api_token_enc)},
                {"profile_enc", or_null(s.profile_enc)},
                {"expires_at", s.expires_at}};
}

// The storage writer returns text, so it is parsed again to give check_record a Json value like
// the other writers do.
Json cached_profile_value(const storage::CachedProfile& p) {
    return util::parse_json(storage::cached_profile_json(p)).value();
}

Json grant_json(const users::DatabaseGrantInput& g) {
    return Json{
        {"database", g.database}, {"privileges", g.privileges}, {"grant_option", g.grant_option}};
}

Json grants_json(const std::vector<users::DatabaseGrantInput>& grants) {
    // Starting from an explicit array makes an empty list write as [] and not as null.
    Json out = Json::array();
    for (const auto& grant : grants) out.push_back(grant_json(grant));
    return out;
}

Json limits_json(const std::optional<users::ResourceLimitsInput>& limits) {
    // A missing group is one null, which stays distinct from a group that is present with four
    // null limits.
    if (!limits) return nullptr;
    return Json{{"max_questions_per_hour", or_null(limits->max_questions_per_hour)},
                {"max_updates_per_hour", or_null(limits->max_updates_per_hour)},
                {"max_connections_per_hour", or_null(limits->max_connections_per_hour)},
                {"max_user_connections", or_null(limits->max_user_connections)}};
}

Json ssl_json(const std::optional<users::SslOptionsInput>& ssl) {
    if (!ssl) return nullptr;
    return Json{{"require_type", ssl->require_type},
                {"issuer", or_null(ssl->issuer)},
                {"subject", or_null(ssl->subject)},
                {"cipher", or_null(ssl->cipher)}};
}

// The password is written directly here, while save_params_json passes it through or_null because
// there it may be absent.
Json create_params_json(const users::CreateMysqlUserParams& p) {
    return Json{{"user", p.user},
                {"host", p.host},
                {"password", p.password},
                {"password_confirm", or_null(p.password_confirm)},
                {"database", or_null(p.database)},
                {"privileges", p.privileges},
                {"grant_option", p.grant_option},
                {"global_privileges", p.global_privileges},
                {"global_grant_option", p.global_grant_option},
                {"database_grants", grants_json(p.database_grants)},
                {"resource_limits", limits_json(p.resource_limits)},
                {"ssl_options", ssl_json(p.ssl_options)}};
}

Json save_params_json(const users::SaveMysqlUserParams& p) {
    return Json{{"user", p.user},
                {"host", p.host},
                {"password", or_null(p.password)},
                {"password_confirm", or_null(p.password_confirm)},
                {"global_privileges", p.global_privileges},
                {"global_grant_option", p.global_grant_option},
                {"database_grants", grants_json(p.database_grants)},
                {"resource_limits", limits_json(p.resource_limits)},
                {"ssl_options", ssl_json(p.ssl_options)}};
}

Json set_params_json(const users::SetDatabasePrivilegesParams& p) {
    return Json{{"user", p.user},
                {"host", p.host},
                {"database", p.database},
                {"privileges", p.privileges},
                {"grant_option", p.grant_option}};
}

// T is deduced from both function pointers, so a reader can only be paired with a writer of the
// same record type.
template <typename T>
void check_record(const Json& input, util::Result<T> (*read)(const Json&),
                  Json (*write)(const T&)) {
    const auto first = read(input);
    // Input that the reader refuses is no failure of the target; only the fault text is checked,
    // and the run ends there.
    if (!first) {
        FUZZ_CHECK(util::validate_utf8(first.error().message()).has_value(), "fault text {}",
                   fuzz::shown(first.error().message()));
        return;
    }
    // This first output is the baseline for all forms. The raw input would not serve, since it may
    // hold unknown keys or another key order.
    const Json written = write(*first);
    // Reads one form of the record and writes it again. Comparing the written Json means the
    // record types need no equality of their own.
    const auto same = [&](const Json& text, const char* form) {
        const auto read_again = read(text);
        FUZZ_CHECK(read_again.has_value(), "the {} form does not read: {}\n{}", form,
                   read_again ? "" : read_again.error().message(), util::json_compact(text));
        const Json rewritten = write(*read_again);
        FUZZ_CHECK(rewritten == written, "the {} form reads otherwise:\n{}\nwrites\n{}\nnot\n{}",
                   form, util::json_compact(text), util::json_compact(rewritten),
                   util::json_compact(written));
    };
    same(written, "written");
    // Only the outer object loses its keys: {"user": "u", "host": "h", ...} becomes ["u", "h",
    // ...], while nested grants, limits and options remain objects.
    Json array = Json::array();
    for (const auto& [key, value] : written.items()) array.push_back(value);
    same(array, "array");
    // Input given as an array has no keys to reorder.
    if (input.is_object()) {
        Json reversed = Json::object();
        // The unknown key goes in ahead of the real ones and carries the whole input as its value,
        // so the reader has to pass over nested data too.
        reversed["\x01not a field"] = input;
        const auto& members = input.get_ref<const Json::object_t&>();
        // With the input {"a": 1, "b": 2} the insertions run: unknown key, b, a.
        for (auto it = members.rbegin(); it != members.rend(); ++it)
            reversed[it->first] = it->second;
        same(reversed, "reordered");
    }
}

}  // namespace

// The empty input returns first because size - 1 would wrap around at zero. Text that the strict
// parser refuses is dropped without a check. The remainder maps every first byte to a case, so 10
// picks case 2; renumbering the cases changes what existing inputs exercise.
FUZZ_TARGET {
    if (size == 0) return 0;
    auto parsed = util::parse_json_strict(fuzz::text_of(data + 1, size - 1));
    if (!parsed) return 0;
    const Json& input = *parsed;
    switch (data[0] % 8) {
        case 0:
            // Reader and writer both come from the program here, so this case tests the pair
            // against each other, as case 4 does.
            check_record(input, storage::read_stored_connection, storage::stored_connection_json);
            break;
        case 1:
            check_record(input, storage::read_cached_profile, cached_profile_value);
            break;
        case 2:
            check_record(input, storage::read_device_identity_file, device_identity_json);
            break;
        case 3:
            check_record(input, storage::read_stored_session, stored_session_json);
            break;
        case 4:
            check_record(input, commands::connection_input_from_json,
                         commands::connection_input_json);
            break;
        case 5:
            check_record(input, commands::read_create_params, create_params_json);
            break;
        case 6:
            check_record(input, commands::read_save_params, save_params_json);
            break;
        case 7:
            check_record(input, commands::read_set_params, set_params_json);
            break;
    }
    return 0;
}
