// Which byte sequences count as UTF-8 text: Unicode's well-formed sequences,
// and the offset of the first byte that breaks them.
#include "common/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vantilo {
namespace {

struct Utf8Case {
    const char* name;
    // A std::string rather than a pointer, so that NulIsText can keep its zero byte by giving the
    // length 3.
    std::string text;
    // The offset where the broken sequence starts, not of the byte that spoils it: BadThirdByte
    // fails at index 2 but expects 0, and CutShortAtTheEnd expects 2, just past "ok". std::nullopt
    // means the whole text is well formed.
    std::optional<std::size_t> first_invalid;
};

const Utf8Case kUtf8Cases[] = {
    {"Empty", "", std::nullopt},
    {"Ascii", "{\"a\":1}\n", std::nullopt},
    {"NulIsText", std::string("a\0b", 3), std::nullopt},
    {"TwoBytes", "caf\xc3\xa9", std::nullopt},
    {"ThreeBytes", "\xe5\x88\x87\xe7\x89\x87", std::nullopt},
    {"FourBytes", "\xf0\x9f\x98\x80", std::nullopt},
    {"LargestCodePoint", "\xf4\x8f\xbf\xbf", std::nullopt},
    {"ByteOrderMark", "\xef\xbb\xbf{}", std::nullopt},
    {"Latin1", "caf\xe9", 3},
    {"LoneContinuation", "ab\x80", 2},
    {"OverlongSlash", "\xc0\xaf", 0},
    {"OverlongC1", "\xc1\xbf", 0},
    {"OverlongThreeBytes", "x\xe0\x80\xaf", 1},
    {"OverlongFourBytes", "\xf0\x80\x80\xaf", 0},
    {"Surrogate", "\xed\xa0\x80", 0},
    {"PastTheLastCodePoint", "\xf4\x90\x80\x80", 0},
    {"F5NeverLeads", "\xf5\x80\x80\x80", 0},
    {"CutShortAtTheEnd", "ok\xe5\x88", 2},
    {"CutShortByAscii", "\xe5\x88z", 0},
    {"BadThirdByte", "\xf0\x9f\x28\x80", 0},
    {"FirstOfSeveral", "a\xff\xfe", 1},
};

class Utf8 : public testing::TestWithParam<Utf8Case> {};

// Comparing optionals checks both at once: whether the text is accepted and, if not, the offset.
TEST_P(Utf8, FirstInvalidByte) { EXPECT_EQ(first_invalid_utf8(GetParam().text), GetParam().first_invalid); }

INSTANTIATE_TEST_SUITE_P(Texts, Utf8, testing::ValuesIn(kUtf8Cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantilo
