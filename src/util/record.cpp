/*
 * Fills C++ variables from one JSON value and reports the first fault as a Status. read_record
 * picks the object or the array form, and both walk the same field list, calling each field's read
 * callback, or set_absent when the value is missing. Targets are written as the walk proceeds, so
 * after a fault some may already hold new values.
 */
#include "util/record.h"

#include <fmt/format.h>

namespace util {

Status read_json_value(const Json& value, std::string& out) {
    // On a fault TRY_ASSIGN returns before the assignment, so out keeps its old value.
    TRY_ASSIGN(out, json_as_text(value));
    return {};
}

Status read_json_value(const Json& value, std::uint16_t& out) {
    TRY_ASSIGN(out, json_as_u16(value));
    return {};
}

Status read_json_value(const Json& value, std::uint32_t& out) {
    TRY_ASSIGN(out, json_as_u32(value));
    return {};
}

Status read_json_value(const Json& value, std::uint64_t& out) {
    TRY_ASSIGN(out, json_as_u64(value));
    return {};
}

Status read_json_value(const Json& value, bool& out) {
    TRY_ASSIGN(out, json_as_bool(value));
    return {};
}

Status read_json_value(const Json& value, Json& out) {
    out = value;
    return {};
}

namespace {

Status read_object(const Json& object, std::initializer_list<RecordField> fields) {
    // Runs parallel to fields: seen[i] belongs to the i-th field, and the second loop uses it to
    // find absences.
    std::vector<bool> seen(fields.size(), false);
    for (const auto& [key, value] : object.items()) {
        std::size_t index = 0;
        for (const RecordField& field : fields) {
            if (field.key == key) break;
            ++index;
        }
        if (index == fields.size()) continue;  // not a field of this record
        TRY_STATUS(fields.begin()[index].read(value));
        seen[index] = true;
    }
    std::size_t index = 0;
    for (const RecordField& field : fields) {
        if (!seen[index]) {
            // This test must come first: a required field has an empty set_absent, and calling
            // that would throw.
            if (field.kind == RecordField::Kind::required)
                return fail(fmt::format("missing field `{}`", field.key));
            field.set_absent();
        }
        ++index;
    }
    return {};
}

Status read_array(std::string_view record, const Json& array,
                  std::initializer_list<RecordField> fields) {
    std::size_t index = 0;
    for (const RecordField& field : fields) {
        // With three fields and a two-element array, index 2 takes its default if defaulted;
        // otherwise the text says "invalid length 2" and "with 3 elements".
        if (index < array.size()) {
            TRY_STATUS(field.read(array[index]));
        } else if (field.kind == RecordField::Kind::defaulted) {
            field.set_absent();
        } else {
            return fail(fmt::format("invalid length {}, expected struct {} with {} elements", index,
                                    record, fields.size()));
        }
        ++index;
    }
    // Checked last, so a bad element is reported before excess length, and every target is already
    // written when this fails.
    if (array.size() > fields.size()) {
        return fail(
            fmt::format("invalid length {}, expected fewer elements in array", array.size()));
    }
    return {};
}

}  // namespace

Status read_record(std::string_view record, const Json& value,
                   std::initializer_list<RecordField> fields) {
    if (value.is_object()) return read_object(value, fields);
    if (value.is_array()) return read_array(record, value, fields);
    return std::unexpected(invalid_type(value, fmt::format("struct {}", record)));
}

}  // namespace util
