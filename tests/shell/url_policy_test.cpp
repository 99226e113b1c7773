/*
 * Pins down which addresses may be handed to the system's opener, when a URL counts as the app's
 * own origin, and how the glob matcher treats a star. The opener cases run from a table through
 * one parameterised test, while origins and globs are checked pair by pair. The three functions
 * under test are called directly and the tests share no state.
 */
#include <gtest/gtest.h>

#include <string>

#include "shell/url_policy.h"

namespace vantilo::shell {
namespace {

struct UrlCase {
    const char* name;
    std::string url;
    bool allowed;
};

// Schemes are matched in lower case, and blanks or control characters refuse a URL wherever they
// stand. EmbeddedNul passes its length, since a plain literal would end at the NUL: 20 characters
// of address plus the NUL make 21.
const UrlCase kUrlCases[] = {
    {"Http", "http://example.com/", true},
    {"Https", "https://example.com/a?b=c#d", true},
    {"Mailto", "mailto:someone@example.com", true},
    {"Tel", "tel:+4930123456", true},
    {"HttpsNonAsciiHost", "https://例子.测试/", true},
    {"UpperCaseScheme", "HTTPS://example.com/", false},
    {"Javascript", "javascript:alert(1)", false},
    {"File", "file:///etc/passwd", false},
    {"LocalPath", "/home/user/picture.png", false},
    {"Ftp", "ftp://example.com/", false},
    {"DataUrl", "data:text/html,hi", false},
    {"Vbscript", "vbscript:msgbox(1)", false},
    {"Smb", "smb://server/share/file.exe", false},
    {"AppContent", "app://localhost/index.html", false},
    {"AboutBlank", "about:blank", false},
    {"NoSlashes", "https:example.com", false},
    {"LeadingSpace", " https://example.com/", false},
    {"EmbeddedNewline", "https://example.com/\nfile:///etc/passwd", false},
    {"EmbeddedCarriageReturn", "https://example.com/\r", false},
    {"EmbeddedTab", "https://exa\tmple.com/", false},
    {"EmbeddedSpace", "https://example.com/ --option", false},
    {"EmbeddedNul", std::string("https://example.com/\0x", 21), false},
    {"Delete", "https://example.com/\x7f", false},
    {"Empty", "", false},
};

class OpenerUrl : public testing::TestWithParam<UrlCase> {};

TEST_P(OpenerUrl, MatchesOnlyTheFourPatterns) { EXPECT_EQ(opener_url_allowed(GetParam().url), GetParam().allowed); }

// The row's name becomes part of the test name, so it has to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Patterns, OpenerUrl, testing::ValuesIn(kUrlCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Origin, OnlyTheExactOriginMatches) {
    // After the origin, the text may end or go on with '/' or '?'.
    EXPECT_TRUE(is_same_origin("app://localhost/index.html", "app://localhost"));
    EXPECT_TRUE(is_same_origin("app://localhost", "app://localhost"));
    EXPECT_TRUE(is_same_origin("app://localhost?x", "app://localhost"));
    // A plain prefix test would accept this and the next two, where the text after the prefix
    // changes the host or the port.
    EXPECT_FALSE(is_same_origin("app://localhost.evil/", "app://localhost"));
    EXPECT_FALSE(is_same_origin("app://localhost@evil/", "app://localhost"));
    EXPECT_FALSE(is_same_origin("app://localhost:8080/", "app://localhost"));
    EXPECT_FALSE(is_same_origin("https://localhost/", "app://localhost"));
    EXPECT_FALSE(is_same_origin("about:blank", "app://localhost"));
    // An empty origin matches nothing, although each string starts with it.
    EXPECT_FALSE(is_same_origin("app://localhost/", ""));
}

TEST(Glob, StarMatchesAnyRun) {
    EXPECT_TRUE(glob_match("a*c", "abbbc"));
    // A star also matches an empty run.
    EXPECT_TRUE(glob_match("a*", "a"));
    EXPECT_TRUE(glob_match("*b*", "abc"));
    // The pattern has to cover the whole text, so the trailing 'd' is a mismatch.
    EXPECT_FALSE(glob_match("a*c", "abcd"));
    EXPECT_FALSE(glob_match("abc", "ab"));
}

}  // namespace
}  // namespace vantilo::shell
