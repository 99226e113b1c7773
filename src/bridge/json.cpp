#include "bridge/json.h"

#include <set>
#include <vector>

namespace vantilo {
namespace {

struct DuplicateKey {
    std::string key;
};

struct TooDeep {};

// Arrays and objects inside one another, at most. Our own documents nest a
// few levels; the library parses any depth without recursing, but copying,
// comparing and printing a value recurse once per level, so a value nested
// a hundred thousand deep would overflow the stack long after the parse.
constexpr int kMaxNesting = 128;

// The library keeps the last of two equal keys silently; a record with a key
// twice is ambiguous, so the parse fails instead. Values nested deeper than
// kMaxNesting fail as well.
class DuplicateKeyCheck {
public:
    bool operator()(int depth, nlohmann::ordered_json::parse_event_t event, Json& parsed) {
        using Event = nlohmann::ordered_json::parse_event_t;
        if ((event == Event::object_start || event == Event::array_start) && depth >= kMaxNesting)
            throw TooDeep{};
        switch (event) {
        case Event::object_start: m_keys.emplace_back(); break;
        case Event::object_end: m_keys.pop_back(); break;
        case Event::key:
            if (!m_keys.back().insert(parsed.get<std::string>()).second)
                throw DuplicateKey{parsed.get<std::string>()};
            break;
        default: break;
        }
        return true;
    }

private:
    std::vector<std::set<std::string>> m_keys;
};

// "[json.exception.parse_error.101] parse error at line 1, column 2: ..." ->
// "parse error at line 1, column 2: ...".
std::string strip_exception_prefix(const std::string& what) {
    if (!what.empty() && what[0] == '[') {
        auto end = what.find("] ");
        if (end != std::string::npos)
            return what.substr(end + 2);
    }
    return what;
}

}  // namespace

Result<Json> parse_json(std::string_view text) {
    // The library skips a UTF-8 byte-order mark silently; JSON text must not
    // begin with one, and a file that does was not written by us.
    if (text.starts_with("\xEF\xBB\xBF"))
        return Unexpected(Failure{"parse error at line 1, column 1: unexpected byte-order mark"});
    // The library reports through exceptions; they stop here.
    try {
        DuplicateKeyCheck check;
        return Json::parse(text.begin(), text.end(), std::ref(check));
    } catch (const DuplicateKey& duplicate) {
        return Unexpected(Failure{"duplicate field `" + duplicate.key + "`"});
    } catch (const TooDeep&) {
        return Unexpected(
            Failure{"arrays and objects nested more than " + std::to_string(kMaxNesting) + " levels deep"});
    } catch (const nlohmann::ordered_json::exception& error) {
        return Unexpected(Failure{strip_exception_prefix(error.what())});
    }
}

std::string to_compact_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string to_pretty_text(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

}  // namespace vantilo
