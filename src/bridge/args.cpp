/*
 * Turns parsed JSON into typed C++ values and words the failure when a value doesn't fit. The
 * scalar `read` overloads check the JSON type, then the range or content, and assign `out` only
 * once both pass. RecordReader hands them a record's fields one at a time, from an object or an
 * array. ArgReader does the same for a command's arguments and holds on to the first failure,
 * wrapped with the argument and command names.
 */
#include "bridge/args.h"

#include <limits>

namespace vantilo::wire {
namespace {

// The parser stores non-negative integers as unsigned, so this branch takes everything that can
// fit. For a u8, 255 passes and 256 gives "invalid value: integer `256`, expected u8". Digits too
// long for 64 bits are parsed as floating point and end as an invalid type.
template <class T>
Result<void> read_unsigned(const Json& value, T& out, std::string_view expected) {
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > std::numeric_limits<T>::max())
            return invalid_value(value, expected);
        out = T(number);
        return {};
    }
    // Must follow the unsigned test, because is_number_integer() is true for unsigned numbers too.
    if (value.is_number_integer())  // negative
        return invalid_value(value, expected);
    return invalid_type(value, expected);
}

}  // namespace

std::string describe(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    // to_compact_text replaces invalid UTF-8, where a plain dump() would throw while the failure
    // is being worded.
    case Json::value_t::string: return "string " + to_compact_text(value);
    // Containers are named by kind only, which keeps a large argument out of the message.
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
    }
}

Unexpected<Failure> invalid_type(const Json& value, std::string_view expected) {
    return Unexpected(Failure{"invalid type: " + describe(value) + ", expected " + std::string(expected)});
}

// For a value of the right JSON type that is out of range or has refused content; invalid_type
// covers the wrong type.
Unexpected<Failure> invalid_value(const Json& value, std::string_view expected) {
    return Unexpected(Failure{"invalid value: " + describe(value) + ", expected " + std::string(expected)});
}

Result<void> read(const Json& value, bool& out) {
    if (!value.is_boolean())
        return invalid_type(value, "a boolean");
    out = value.get<bool>();
    return {};
}

Result<void> read(const Json& value, std::uint8_t& out) { return read_unsigned(value, out, "u8"); }
Result<void> read(const Json& value, std::uint32_t& out) { return read_unsigned(value, out, "u32"); }
Result<void> read(const Json& value, std::uint64_t& out) { return read_unsigned(value, out, "u64"); }

// The range check is split by how the parser stores the number: non-negative values can only be
// too large, negative ones only too small. So 2147483648 fails in the first branch, -2147483649 in
// the second, and -2147483648 passes.
Result<void> read(const Json& value, std::int32_t& out) {
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > std::uint64_t(std::numeric_limits<std::int32_t>::max()))
            return invalid_value(value, "i32");
        out = std::int32_t(number);
        return {};
    }
    if (value.is_number_integer()) {
        auto number = value.get<std::int64_t>();
        if (number < std::numeric_limits<std::int32_t>::min())
            return invalid_value(value, "i32");
        out = std::int32_t(number);
        return {};
    }
    return invalid_type(value, "i32");
}

// Integers are converted, so those beyond 2^53 may be rounded: 9007199254740993 becomes
// 9007199254740992.
Result<void> read(const Json& value, double& out) {
    if (!value.is_number())
        return invalid_type(value, "f64");
    out = value.get<double>();
    return {};
}

Result<void> read(const Json& value, std::string& out) {
    if (!value.is_string())
        return invalid_type(value, "a string");
    // Every string ends up in a C string somewhere (a path, a file name), where
    // a NUL would silently cut it short and name another file.
    const auto& text = value.get_ref<const std::string&>();
    if (text.find('\0') != std::string::npos)
        return invalid_value(value, "a string without NUL characters");
    out = text;
    return {};
}

// The list of names is built first because both failures quote it. With names `a` and `b`, the
// string "c" gives "unknown variant `c`, expected one of `a`, `b`".
Result<void> read_enum(const Json& value, std::span<const std::string_view> names, std::size_t& out) {
    std::string expected = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            expected += ", ";
        expected += "`" + std::string(names[i]) + "`";
    }
    if (!value.is_string())
        return invalid_type(value, expected);
    const auto& text = value.get_ref<const std::string&>();
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == text) {
            out = i;
            return {};
        }
    }
    return Unexpected(Failure{"unknown variant `" + text + "`, expected " + expected});
}

Result<RecordReader> RecordReader::open(const Json& value, std::string_view record_name, std::size_t field_count) {
    return open(value, record_name, field_count, field_count);
}

// The reader keeps a pointer to `value`, which must outlive it. An object's size isn't checked
// here; a missing key shows up when its field is read.
Result<RecordReader> RecordReader::open(const Json& value, std::string_view record_name, std::size_t field_count,
                                        std::size_t positional_fields) {
    std::string expected = "struct " + std::string(record_name);
    if (value.is_object())
        return RecordReader(value);
    if (value.is_array()) {
        // Too short names the length every array has always needed; too
        // long, the most it may hold now.
        std::size_t size = value.size();
        // With 4 fields of which 2 are positional, arrays of 2 to 4 values pass; 1 value reports
        // "with 2 elements" and 5 report "with 4 elements".
        if (size < positional_fields || size > field_count)
            return Unexpected(Failure{"invalid length " + std::to_string(size) + ", expected " + expected + " with " +
                                      std::to_string(size < positional_fields ? positional_fields : field_count) +
                                      " elements"});
        return RecordReader(value);
    }
    return invalid_type(value, expected);
}

// For an array the key is ignored and the call count picks the element, so callers must ask for
// each field once, in record order; skipping one would shift the rest. Returns null for an absent
// field, while a JSON null comes back as a real value.
const Json* RecordReader::next(std::string_view key) {
    std::size_t position = m_position++;
    if (m_value->is_array())
        return position < m_value->size() ? &(*m_value)[position] : nullptr;
    auto found = m_value->find(key);
    return found == m_value->end() ? nullptr : &*found;
}

// When the arguments aren't an object every key counts as absent, so a required one fails as
// missing and an optional one is left empty.
const Json* ArgReader::find(std::string_view key) const {
    if (!m_args.is_object())
        return nullptr;
    auto found = m_args.find(key);
    return found == m_args.end() ? nullptr : &*found;
}

bool ArgReader::check(std::string_view key, const Result<void>& result) {
    if (result)
        return true;
    fail(key, result.error().text);
    return false;
}

// Overwrites any earlier text; the first failure survives because `required` and `optional` return
// early once one is set.
void ArgReader::fail(std::string_view key, const std::string& cause) {
    m_failure = argument_failure_text(key, m_command, cause);
}

std::string argument_failure_text(std::string_view key, std::string_view command, std::string_view cause) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(cause);
}

// The order of these reads is the array form's layout: [10, 20, 300, 200] gives x 10, y 20, width
// 300, height 200. A failure part way leaves the earlier fields of `out` already changed.
Result<void> read(const Json& value, Rect& out) {
    auto record = RecordReader::open(value, "CropRect", 4);
    if (!record)
        return Unexpected(record.error());
    auto& r = *record;
    if (auto result = r.required("x", out.x); !result)
        return result;
    if (auto result = r.required("y", out.y); !result)
        return result;
    if (auto result = r.required("width", out.width); !result)
        return result;
    return r.required("height", out.height);
}

// The && chain stops at the first failure, leaving the later fields as they were.
bool read_rect_args(ArgReader& reader, Rect& out) {
    return reader.required("x", out.x) && reader.required("y", out.y) && reader.required("width", out.width) &&
           reader.required("height", out.height);
}

}  // namespace vantilo::wire
