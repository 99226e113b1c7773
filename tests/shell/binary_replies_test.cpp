/*
 * Checks a strict reader that turns a compact JSON array of byte values into a string, and a store
 * that hands a reply out a single time per token.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shell/binary_replies.h"

namespace vantilo::shell {
namespace {

TEST(BytesFromJsonArray, ReadsCompactByteArrays) {
    EXPECT_EQ(bytes_from_json_array("[]"), std::string());
    EXPECT_EQ(bytes_from_json_array("[137,80,78,71]"), std::string("\x89PNG"));
    // The length is passed because the literal begins with a NUL, which would otherwise end the
    // string there.
    EXPECT_EQ(bytes_from_json_array("[0,255,10]"), std::string("\0\xff\n", 3));
}

TEST(BytesFromJsonArray, RefusesEverythingElse) {
    for (const char* text : {"", "[", "]", "[256]", "[1,]", "[,1]", "[1 ,2]", "[01]", "[-1]", "[1.0]", "[1]x", "{}",
                             "\"[1]\"", "[1000]", "null"})
        EXPECT_EQ(bytes_from_json_array(text), std::nullopt) << text;
}

TEST(BinaryReplyStore, EachReplyCanBeFetchedOnce) {
    BinaryReplyStore store;
    std::string token = store.put("abc");
    EXPECT_EQ(token.size(), 32u);
    EXPECT_EQ(store.take("other"), std::nullopt);
    EXPECT_EQ(store.take(token), std::string("abc"));
    EXPECT_EQ(store.take(token), std::nullopt);
}

}  // namespace
}  // namespace vantilo::shell
