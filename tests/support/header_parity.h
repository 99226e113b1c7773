#pragma once
// The check shared by the tests of the header readers that work without a
// codec library: they must never accept a header that the library refuses,
// nor give another size, and read_size must give the library's answer.

#include <gtest/gtest.h>

#include <optional>

#include "imaging/codecs/decoders.h"

namespace vantilo::testing_support {

// Who answers for a header: the plain reader (and the library the same),
// the library alone, or nobody.
enum class HeaderAnswer { Plain, Library, Refused };

inline void expect_header_answers(const std::optional<codecs::ImageSize>& plain,
                                  const std::optional<codecs::ImageSize>& library,
                                  const codecs::CodecResult<codecs::ImageSize>& size, HeaderAnswer answer) {
    EXPECT_EQ(plain.has_value(), answer == HeaderAnswer::Plain);
    EXPECT_EQ(library.has_value(), answer != HeaderAnswer::Refused);
    if (plain && library) {
        EXPECT_EQ(plain->width, library->width);
        EXPECT_EQ(plain->height, library->height);
    }
    EXPECT_EQ(bool(size), library.has_value());
    if (size && library) {
        EXPECT_EQ(size->width, library->width);
        EXPECT_EQ(size->height, library->height);
    }
}

}  // namespace vantilo::testing_support
