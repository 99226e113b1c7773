// The table of output formats against the shared vectors that the web
// interface's copy (renderer/src/model/formats.ts) is tested against too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/json.h"
#include "imaging/output_format.h"
#include "support/temp_dir.h"

namespace vantilo {
namespace {

Json load_vectors() {
    auto text = testing_support::read_file(std::string(VANTILO_SOURCE_DIR) + "/tests/vectors/output_formats.json");
    auto json = parse_json(text);
    // Text that does not parse becomes an empty array, which then shows up as a size mismatch in
    // the first test.
    return json ? json.value() : Json::array();
}

TEST(OutputFormats, MatchTheSharedVectorsInOrder) {
    Json vectors = load_vectors();
    // This has to be an ASSERT, since the loop below indexes the vectors by the table's length.
    ASSERT_EQ(vectors.size(), kOutputFormats.size());
    for (std::size_t i = 0; i < kOutputFormats.size(); ++i) {
        const Json& v = vectors[i];
        const OutputFormatSpelling& spelling = kOutputFormats[i];
        SCOPED_TRACE(v["name"].get<std::string>());
        // Each format's enum value must equal its row number, so reordering either the enum or the
        // table alone fails here.
        EXPECT_EQ(std::size_t(spelling.format), i);
        EXPECT_EQ(spelling.name, v["name"].get<std::string>());
        EXPECT_EQ(kOutputFormatNames[i], spelling.name);
        EXPECT_EQ(output_format_extension(spelling.format), v["extension"].get<std::string>());
        // The table spells a missing alias as an empty string, the vectors as null.
        EXPECT_EQ(spelling.alias, v["alias"].is_null() ? std::string() : v["alias"].get<std::string>());
        std::vector<std::string> extensions;
        // Unused slots in a row's extension list are empty and are skipped; the remaining ones
        // must match in order as well as in content.
        for (std::string_view extension : spelling.extensions)
            if (!extension.empty())
                extensions.emplace_back(extension);
        EXPECT_EQ(extensions, v["extensions"].get<std::vector<std::string>>());
    }
}

TEST(OutputFormats, NamesAndAliasesParse) {
    for (const Json& v : load_vectors()) {
        std::string name = v["name"];
        SCOPED_TRACE(name);
        auto format = parse_output_format(name);
        ASSERT_TRUE(format.has_value());
        EXPECT_EQ(output_format_name(*format), name);
        EXPECT_EQ(parse_output_format_or_alias(name), format);
        if (!v["alias"].is_null()) {
            // The strict parser has to refuse the alias that the lenient one maps to the same
            // format.
            EXPECT_EQ(parse_output_format(v["alias"].get<std::string>()), std::nullopt);
            EXPECT_EQ(parse_output_format_or_alias(v["alias"].get<std::string>()), format);
        }
    }
    // Capitals are not folded, so "PNG" and "Jpg" are refused, and the empty string must not match
    // a row whose alias is empty.
    for (const char* other : {"PNG", "jfif", "", "Jpg"})
        EXPECT_EQ(parse_output_format_or_alias(other), std::nullopt) << other;
}

}  // namespace
}  // namespace vantilo
