#pragma once
// Strict, typed reading of JSON values: the rules every command argument and
// the configuration file follow.
//
// - Integers only as JSON integers inside the field's width: 10.0, 1e3, -1
//   and 4294967296 are refused for a u32, 256 for a u8.
// - Floats accept integers too.
// - Strings hold no NUL character ("\u0000"): every one of them may end up
//   as a path or a file name, which a NUL would cut short.
// - Enumeration names match exactly.
// - A record is an object (unknown keys ignored) or an array holding its
//   field values in field order.
// - Optional fields take no value when absent or null.
//
// Failure texts are causes worded like "invalid type: floating point `10.0`,
// expected u32"; the caller adds the context.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/json.h"
#include "common/result.h"

namespace vantilo::wire {

// "floating point `10.0`", "string \"abc\"", "map", ...
std::string describe(const Json& value);
Unexpected<Failure> invalid_type(const Json& value, std::string_view expected);
Unexpected<Failure> invalid_value(const Json& value, std::string_view expected);

Result<void> read(const Json& value, bool& out);
Result<void> read(const Json& value, std::uint8_t& out);
Result<void> read(const Json& value, std::uint32_t& out);
Result<void> read(const Json& value, std::uint64_t& out);
Result<void> read(const Json& value, std::int32_t& out);
Result<void> read(const Json& value, double& out);
Result<void> read(const Json& value, std::string& out);

// An enumeration given by its exact names; `out` is the index of the match.
Result<void> read_enum(const Json& value, std::span<const std::string_view> names, std::size_t& out);

template <class T>
Result<void> read(const Json& value, std::vector<T>& out) {
    if (!value.is_array())
        return invalid_type(value, "a sequence");
    std::vector<T> items;
    items.reserve(value.size());
    for (const Json& element : value) {
        T item{};
        auto result = read(element, item);
        if (!result)
            return result;
        items.push_back(std::move(item));
    }
    out = std::move(items);
    return {};
}

template <class T>
Result<void> read(const Json& value, std::optional<T>& out) {
    if (value.is_null()) {
        out.reset();
        return {};
    }
    T item{};
    auto result = read(value, item);
    if (!result)
        return result;
    out = std::move(item);
    return {};
}

// Reads the fields of one record, from an object by key or from an array by
// position. Usage, inside a `read(const Json&, Record&)` overload:
//
//   auto record = RecordReader::open(value, "WindowSize", 2);
//   if (!record) return Unexpected(record.error());
//   if (auto r = record->required("width", out.width); !r) return r;
class RecordReader {
public:
    static Result<RecordReader> open(const Json& value, std::string_view record_name, std::size_t field_count);
    // The same for a record whose last fields were added later: an array may
    // stop after its first `positional_fields` values (the record as it was
    // first defined), and the fields after it are then absent.
    static Result<RecordReader> open(const Json& value, std::string_view record_name, std::size_t field_count,
                                     std::size_t positional_fields);

    // A missing field fails with "missing field `key`".
    template <class T>
    Result<void> required(std::string_view key, T& out) {
        const Json* field = next(key);
        if (field == nullptr)
            return Unexpected(Failure{"missing field `" + std::string(key) + "`"});
        return read(*field, out);
    }

    // A missing field keeps the value `out` already has (its default).
    template <class T>
    Result<void> defaulted(std::string_view key, T& out) {
        const Json* field = next(key);
        if (field == nullptr)
            return {};
        return read(*field, out);
    }

    // Absent or null: no value.
    template <class T>
    Result<void> optional(std::string_view key, std::optional<T>& out) {
        const Json* field = next(key);
        if (field == nullptr) {
            out.reset();
            return {};
        }
        return read(*field, out);
    }

private:
    explicit RecordReader(const Json& value) : m_value(&value) {}
    const Json* next(std::string_view key);

    const Json* m_value;
    std::size_t m_position = 0;
};

// Reads the top-level arguments of one command call, stopping at the first
// failure, whose text is the bridge's "invalid args `{}` for command `{}`: {}".
class ArgReader {
public:
    ArgReader(std::string_view command, const Json& args) : m_command(command), m_args(args) {}

    template <class T>
    bool required(std::string_view key, T& out) {
        if (m_failure)
            return false;
        const Json* value = find(key);
        if (value == nullptr) {
            fail(key, "command " + std::string(m_command) + " missing required key " + std::string(key));
            return false;
        }
        return check(key, read(*value, out));
    }

    template <class T>
    bool optional(std::string_view key, std::optional<T>& out) {
        if (m_failure)
            return false;
        const Json* value = find(key);
        if (value == nullptr) {
            out.reset();
            return true;
        }
        return check(key, read(*value, out));
    }

    bool ok() const { return !m_failure.has_value(); }
    const std::string& failure() const { return *m_failure; }

private:
    const Json* find(std::string_view key) const;
    bool check(std::string_view key, const Result<void>& result);
    void fail(std::string_view key, const std::string& cause);

    std::string_view m_command;
    const Json& m_args;
    std::optional<std::string> m_failure;
};

std::string argument_failure_text(std::string_view key, std::string_view command, std::string_view cause);

// A rectangle in pixels as every caller sends it: the record `CropRect`,
// {"x", "y", "width", "height"} or the array of those four u32 values. The
// commands copy it into their own rectangle type; the bridge knows no pixels.
struct Rect {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Fails with the record reader's texts ("invalid type: …, expected struct
// CropRect", "missing field `width`", a field's own cause), the first one met.
Result<void> read(const Json& value, Rect& out);

// The same four values as top-level arguments of a call ("x", "y", "width",
// "height"), read in that order; false after the first failure, whose text
// `reader` holds.
bool read_rect_args(ArgReader& reader, Rect& out);

}  // namespace vantilo::wire
