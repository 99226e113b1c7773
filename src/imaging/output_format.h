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

// How a JPEG stores its two colour-difference components: a sample for
// every pixel (4:4:4), or one for every 2 x 2 pixels (4:2:0).
enum class JpegChroma { Full, Quarter };

inline constexpr std::array<std::string_view, 2> kJpegChromaNames = {"4:4:4", "4:2:0"};

constexpr std::string_view jpeg_chroma_name(JpegChroma chroma) { return kJpegChromaNames[std::size_t(chroma)]; }

}  // namespace vantilo
