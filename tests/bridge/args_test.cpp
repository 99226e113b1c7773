/*
 * Pins the texts and outcomes of the bridge's JSON handling: reading arguments, parsing, writing
 * and dispatching commands. Argument rows in a table go through parse and read_arg, which boil
 * each read down to one string, empty on success and the failure text otherwise, so a single
 * comparison covers both outcomes. The rectangle and dispatcher tests use the reader directly,
 * since they also check its return value or the reply built from it. Expected texts are compared
 * in full, so a change of wording or punctuation in a message fails here.
 */
#include <gtest/gtest.h>

#include <optional>

#include "bridge/args.h"
#include "bridge/dispatcher.h"
#include "commands/config_store.h"

namespace vantilo {
namespace {

Json parse(const char* text) {
    auto json = parse_json(text);
    // EXPECT rather than ASSERT: ASSERT returns from the function without a value, which does not
    // compile in a function returning Json. A text that does not parse is therefore recorded as a
    // failure and the test goes on with a default Json.
    EXPECT_TRUE(json.has_value()) << text;
    return json ? json.value() : Json();
}

// One argument read through the bridge's top-level reader; the text is empty
// when it reads, the failure text otherwise.
template <class T>
std::string read_arg(const char* args_text, bool optional = false) {
    // Kept in a local so that the parsed arguments live at least as long as the reader built on
    // them.
    Json args = parse(args_text);
    wire::ArgReader reader("cmd", args);
    if (optional) {
        std::optional<T> value;
        reader.optional("v", value);
    } else {
        T value{};
        reader.required("v", value);
    }
    // The value read is dropped here; the outcome is taken from the reader's state, not from what
    // required or optional returned.
    return reader.ok() ? std::string() : reader.failure();
}

// One row of the table. T is fixed by the read_arg instantiation a row points to, which lets rows
// for integers, strings, records and sequences share one plain struct.
struct ArgCase {
    const char* name;
    // A function pointer does not carry read_arg's default argument, so the call has to pass the
    // flag explicitly.
    std::string (*reader)(const char*, bool);
    const char* args;
    bool optional;
    const char* expected;  // "" when the value reads
};

// The type decides as much as the text does: 10.0 is refused as a u32 although it is whole, while
// 3 reads as an f64. Messages show the parsed number, not its spelling, so 1e3 is reported as
// 1000.0. Null passes for an optional argument and fails for a required one, and a record may come
// as an object or as an array of its fields in order. A wire::Rect is called struct CropRect in
// its messages.
const ArgCase kArgCases[] = {
    {"u32_plain", read_arg<std::uint32_t>, R"({"v": 10})", false, ""},
    {"u32_max", read_arg<std::uint32_t>, R"({"v": 4294967295})", false, ""},
    {"u32_fraction", read_arg<std::uint32_t>, R"({"v": 10.0})", false,
     "invalid args `v` for command `cmd`: invalid type: floating point `10.0`, expected u32"},
    {"u32_exponent", read_arg<std::uint32_t>, R"({"v": 1e3})", false,
     "invalid args `v` for command `cmd`: invalid type: floating point `1000.0`, expected u32"},
    {"u32_negative", read_arg<std::uint32_t>, R"({"v": -1})", false,
     "invalid args `v` for command `cmd`: invalid value: integer `-1`, expected u32"},
    {"u32_too_big", read_arg<std::uint32_t>, R"({"v": 4294967296})", false,
     "invalid args `v` for command `cmd`: invalid value: integer `4294967296`, expected u32"},
    {"u32_string", read_arg<std::uint32_t>, R"({"v": "5"})", false,
     "invalid args `v` for command `cmd`: invalid type: string \"5\", expected u32"},
    {"u32_missing", read_arg<std::uint32_t>, R"({"w": 5})", false,
     "invalid args `v` for command `cmd`: command cmd missing required key v"},
    {"u32_null_required", read_arg<std::uint32_t>, R"({"v": null})", false,
     "invalid args `v` for command `cmd`: invalid type: null, expected u32"},
    {"u8_max", read_arg<std::uint8_t>, R"({"v": 255})", false, ""},
    {"u8_too_big", read_arg<std::uint8_t>, R"({"v": 256})", false,
     "invalid args `v` for command `cmd`: invalid value: integer `256`, expected u8"},
    {"u8_optional_absent", read_arg<std::uint8_t>, R"({})", true, ""},
    {"u8_optional_null", read_arg<std::uint8_t>, R"({"v": null})", true, ""},
    {"u8_optional_too_big", read_arg<std::uint8_t>, R"({"v": 256})", true,
     "invalid args `v` for command `cmd`: invalid value: integer `256`, expected u8"},
    {"f64_integer", read_arg<double>, R"({"v": 3})", false, ""},
    {"f64_float", read_arg<double>, R"({"v": 2.5})", false, ""},
    {"f64_boolean", read_arg<double>, R"({"v": true})", false,
     "invalid args `v` for command `cmd`: invalid type: boolean `true`, expected f64"},
    {"string_number", read_arg<std::string>, R"({"v": 1})", false,
     "invalid args `v` for command `cmd`: invalid type: integer `1`, expected a string"},
    {"format_exact", read_arg<OutputFormat>, R"({"v": "jpeg"})", false, ""},
    {"format_extension", read_arg<OutputFormat>, R"({"v": "jpg"})", false,
     "invalid args `v` for command `cmd`: unknown variant `jpg`, expected one of `png`, `jpeg`, `webp`, `gif`, "
     "`bmp`, `tiff`"},
    {"format_case", read_arg<OutputFormat>, R"({"v": "PNG"})", false,
     "invalid args `v` for command `cmd`: unknown variant `PNG`, expected one of `png`, `jpeg`, `webp`, `gif`, "
     "`bmp`, `tiff`"},
    {"record_object", read_arg<ResolutionPreset>, R"({"v": {"label": "a", "width": 1, "height": 2, "x": 0}})", false,
     ""},
    {"record_array", read_arg<ResolutionPreset>, R"({"v": ["a", 1, 2]})", false, ""},
    {"record_array_short", read_arg<ResolutionPreset>, R"({"v": ["a", 1]})", false,
     "invalid args `v` for command `cmd`: invalid length 2, expected struct ResolutionPreset with 3 elements"},
    {"record_missing_field", read_arg<ResolutionPreset>, R"({"v": {"label": "a", "width": 1}})", false,
     "invalid args `v` for command `cmd`: missing field `height`"},
    {"record_not_object", read_arg<ResolutionPreset>, R"({"v": "a"})", false,
     "invalid args `v` for command `cmd`: invalid type: string \"a\", expected struct ResolutionPreset"},
    {"sequence_of_records", read_arg<std::vector<ResolutionPreset>>, R"({"v": [["a", 1, 2], {"label": "b",
     "width": 3, "height": 4}]})",
     false, ""},
    {"sequence_bad_element", read_arg<std::vector<ResolutionPreset>>, R"({"v": [["a", 1, 2], {"label": "b",
     "width": 3.5, "height": 4}]})",
     false, "invalid args `v` for command `cmd`: invalid type: floating point `3.5`, expected u32"},
    {"rect_object", read_arg<wire::Rect>, R"({"v": {"x": 1, "y": 2, "width": 3, "height": 4}})", false, ""},
    {"rect_array", read_arg<wire::Rect>, R"({"v": [1, 2, 3, 4]})", false, ""},
    {"rect_array_short", read_arg<wire::Rect>, R"({"v": [1, 2, 3]})", false,
     "invalid args `v` for command `cmd`: invalid length 3, expected struct CropRect with 4 elements"},
    {"rect_missing_field", read_arg<wire::Rect>, R"({"v": {"x": 1, "y": 2, "width": 3}})", false,
     "invalid args `v` for command `cmd`: missing field `height`"},
    {"rect_negative", read_arg<wire::Rect>, R"({"v": {"x": -1, "y": 2, "width": 3, "height": 4}})", false,
     "invalid args `v` for command `cmd`: invalid value: integer `-1`, expected u32"},
};

class ArgumentReading : public testing::TestWithParam<ArgCase> {};

TEST_P(ArgumentReading, FollowsTheWireRules) {
    const ArgCase& c = GetParam();
    EXPECT_EQ(c.reader(c.args, c.optional), c.expected);
}

// The row's name becomes the end of the test's name, so it has to be unique in the table and made
// of letters, digits and underscores; gtest rejects others.
INSTANTIATE_TEST_SUITE_P(Cases, ArgumentReading, testing::ValuesIn(kArgCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The last case has a bad x and lacks y and height as well, yet the failure expected is the one
// for x: the first key that fails decides the text.
TEST(RectArguments, ReadTheFourTopLevelKeysInOrder) {
    struct Case {
        const char* args;
        const char* expected;  // "" when the rectangle reads
    };
    const Case cases[] = {
        {R"({"x": 1, "y": 2, "width": 3, "height": 4})", ""},
        {R"({"x": 1, "y": 2, "width": 3})",
         "invalid args `height` for command `cmd`: command cmd missing required key height"},
        {R"({"x": 1.5, "width": 3})",
         "invalid args `x` for command `cmd`: invalid type: floating point `1.5`, expected u32"},
    };
    for (const Case& c : cases) {
        Json args = parse(c.args);
        wire::ArgReader reader("cmd", args);
        wire::Rect rect;
        // An empty expected text starts with the terminator, so the comparison is true exactly for
        // the cases that should read, and the return value has to agree with it.
        EXPECT_EQ(wire::read_rect_args(reader, rect), *c.expected == '\0') << c.args;
        EXPECT_EQ(reader.ok() ? std::string() : reader.failure(), c.expected);
        if (reader.ok()) {
            // Four different numbers, so two keys stored in each other's place would show.
            EXPECT_TRUE(rect.x == 1 && rect.y == 2 && rect.width == 3 && rect.height == 4);
        }
    }
}

// A key may appear once per object, at any depth: a twice inside x is refused, but a in both x and
// y is fine. After the value only whitespace may follow.
TEST(JsonParsing, RefusesDuplicateKeysAndTrailingContent) {
    EXPECT_FALSE(parse_json(R"({"a": 1, "a": 2})").has_value());
    EXPECT_FALSE(parse_json(R"({"x": {"a": 1, "a": 2}})").has_value());
    EXPECT_TRUE(parse_json(R"({"x": {"a": 1}, "y": {"a": 2}})").has_value());
    EXPECT_FALSE(parse_json("{} x").has_value());
    EXPECT_TRUE(parse_json(" \n{}\n ").has_value());
}

TEST(JsonWriting, CompactKeepsFieldOrderAndRawUtf8) {
    Json record = Json::object();
    record["zeta"] = 1;
    record["alpha"] = "图片";
    EXPECT_EQ(to_compact_text(record), "{\"zeta\":1,\"alpha\":\"图片\"}");
}

// A dispatcher over a table of test commands, to pin the bridge's conventions.
Reply echo_u32(const CallContext&, const Json& args) {
    wire::ArgReader reader("echo", args);
    std::uint32_t value = 0;
    if (!reader.required("value", value))
        return Reply::failure(reader.failure());
    // Zero reads correctly as a u32, so this gives the tests a failure raised by the command
    // itself, apart from those of the reader.
    if (value == 0)
        return Reply::failure("值不能为 0");
    return Reply::result(Json(value));
}

// Static storage, so the table outlives a dispatcher built over it.
constexpr CommandEntry kTestTable[] = {{"echo", ImplicitInput::None, echo_u32}};

TEST(Dispatcher, AnswersRecognisedNamesAndReleasesOthers) {
    Dispatcher dispatcher(kTestTable);
    // echo_u32 ignores its context, so the state only has to exist for the call.
    AppState state = AppState::for_folder("/nonexistent");
    NullEventSink events;
    CallContext context{state, events};

    // The unknown key extra is ignored, and the number comes back as JSON text.
    auto ok = dispatcher.dispatch("echo", parse(R"({"value": 7, "extra": true})"), context);
    // ASSERT, because the lines below dereference the result.
    ASSERT_TRUE(ok);
    EXPECT_TRUE(ok->success);
    EXPECT_EQ(ok->json, "7");

    auto failed = dispatcher.dispatch("echo", parse(R"({"value": 0})"), context);
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->success);
    // A failure text is itself sent as JSON, hence the quotes around it.
    EXPECT_EQ(failed->json, "\"值不能为 0\"");

    auto bad_args = dispatcher.dispatch("echo", parse(R"({})"), context);
    ASSERT_TRUE(bad_args);
    EXPECT_EQ(bad_args->json, "\"invalid args `value` for command `echo`: command echo missing required key value\"");

    // Names match by exact case. An unknown name gives an empty result instead of a failed reply,
    // which keeps it distinct from a command that ran and failed; the text for it comes from a
    // separate function.
    EXPECT_FALSE(dispatcher.dispatch("Echo", parse("{}"), context));
    EXPECT_EQ(command_not_found_text("Echo"), "Command Echo not found");
}

}  // namespace
}  // namespace vantilo
