#pragma once
#include <array>
#include <optional>
#include <string_view>

namespace vantilo {

// The closed set of output formats, in their fixed order.
enum class OutputFormat { Png, Jpeg, Webp, Gif, Bmp, Tiff };

inline constexpr std::array<std::string_view, 6> kOutputFormatNames = {"png", "jpeg", "webp", "gif", "bmp", "tiff"};

constexpr std::string_view output_format_name(OutputFormat format) { return kOutputFormatNames[std::size_t(format)]; }

// Exact, case-sensitive match of one of the six names; "jpg" or "PNG" are not names.
constexpr std::optional<OutputFormat> parse_output_format(std::string_view name) {
    for (std::size_t i = 0; i < kOutputFormatNames.size(); ++i)
        if (kOutputFormatNames[i] == name)
            return OutputFormat(i);
    return std::nullopt;
}

}  // namespace vantilo
