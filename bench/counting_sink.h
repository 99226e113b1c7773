// A byte sink that keeps only the count: encoders' output sizes without the
// cost of storing or writing the bytes.
#pragma once

#include <cstddef>

#include "imaging/codecs/encoders.h"

namespace vantilo::bench {

class CountingSink final : public codecs::ByteSink {
public:
    Result<void> write(const void*, std::size_t size) override {
        m_size += size;
        return {};
    }
    std::size_t size() const { return m_size; }

private:
    std::size_t m_size = 0;
};

}  // namespace vantilo::bench
