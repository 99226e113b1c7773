#pragma once
// Image format detection: by the leading bytes of a file and by the extension
// of its name. Detection knows more formats than the program can read; the
// others pass detection and fail later, when a decoder is asked for.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vantilo {

enum class ImageFormat {
    Png,
    Jpeg,
    Gif,
    Webp,
    Tiff,
    Bmp,
    Ico,
    // Recognised, but without a decoder.
    Pnm,
    Tga,
    Dds,
    Hdr,
    OpenExr,
    Farbfeld,
    Avif,
    Qoi,
};

// How many leading bytes format_from_signature looks at, at most.
inline constexpr std::size_t kSignatureLength = 16;

// The format whose signature starts `leading`, or nothing.
std::optional<ImageFormat> format_from_signature(std::span<const std::uint8_t> leading);

// The format whose extension list holds the extension of the path's final
// component (compared without regard to ASCII case), or nothing.
std::optional<ImageFormat> format_from_extension(std::string_view path);

// Whether the program has a decoder for `format`.
bool has_decoder(ImageFormat format);

// A short display name ("PNG", "OpenEXR"), used in error descriptions.
std::string_view format_display_name(ImageFormat format);

}  // namespace vantilo
