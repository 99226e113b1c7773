/*
 * Identifies an image format from a file's leading bytes or from the extension in its path, and
 * tells for a format whether it can be decoded and how to display its name. Both lookups walk a
 * constant table in order and return an empty optional when nothing fits. They do not consult each
 * other, so the caller decides which one takes precedence. A recognised format is not necessarily
 * a decodable one.
 */
#include "imaging/detect.h"

#include <array>
#include <cstring>

namespace vantilo {
namespace {

// `magic` carries its own length, so it may contain zero bytes. Entries therefore need the `sv`
// suffix: built from a plain C string, "II*\0" would shrink to three bytes and "\0\0\1\0" to none,
// which would match any file long enough. An entry must also end within `kSignatureLength`, or it
// can never match.
struct Signature {
    std::string_view magic;
    std::size_t offset;  // where `magic` starts in the file
    ImageFormat format;
};

using namespace std::string_view_literals;

// Checked in order; a file matches the first entry whose bytes all agree.
constexpr std::array kSignatures = {
    Signature{"\x89PNG\r\n\x1a\n"sv, 0, ImageFormat::Png},
    Signature{"\xff\xd8\xff"sv, 0, ImageFormat::Jpeg},
    Signature{"GIF87a"sv, 0, ImageFormat::Gif},
    Signature{"GIF89a"sv, 0, ImageFormat::Gif},
    Signature{"WEBP"sv, 8, ImageFormat::Webp},  // after "RIFF" and the chunk size, checked below
    Signature{"II*\0"sv, 0, ImageFormat::Tiff},
    Signature{"MM\0*"sv, 0, ImageFormat::Tiff},
    Signature{"II+\0"sv, 0, ImageFormat::Tiff},  // BigTIFF
    Signature{"MM\0+"sv, 0, ImageFormat::Tiff},
    Signature{"BM"sv, 0, ImageFormat::Bmp},
    Signature{"\0\0\1\0"sv, 0, ImageFormat::Ico},
    Signature{"\0\0\2\0"sv, 0, ImageFormat::Ico},  // cursors share the icon layout
    Signature{"DDS "sv, 0, ImageFormat::Dds},
    Signature{"#?RADIANCE"sv, 0, ImageFormat::Hdr},
    Signature{"#?RGBE"sv, 0, ImageFormat::Hdr},
    Signature{"\x76\x2f\x31\x01"sv, 0, ImageFormat::OpenExr},
    Signature{"farbfeld"sv, 0, ImageFormat::Farbfeld},
    Signature{"ftypavif"sv, 4, ImageFormat::Avif},
    Signature{"ftypavis"sv, 4, ImageFormat::Avif},
    Signature{"qoif"sv, 0, ImageFormat::Qoi},
};

// A shorter initialiser leaves the remaining slots as empty views, which the lookup has to skip.
// PNM fills all five, so a sixth extension needs a larger array.
struct ExtensionList {
    ImageFormat format;
    std::array<std::string_view, 5> extensions;  // lower case; empty entries unused
};

// TGA appears here but has no signature entry, so only its extension can identify it.
constexpr std::array kExtensions = {
    ExtensionList{ImageFormat::Png, {"png", "apng"}},
    ExtensionList{ImageFormat::Jpeg, {"jpg", "jpeg", "jfif"}},
    ExtensionList{ImageFormat::Gif, {"gif"}},
    ExtensionList{ImageFormat::Webp, {"webp"}},
    ExtensionList{ImageFormat::Tiff, {"tif", "tiff"}},
    ExtensionList{ImageFormat::Bmp, {"bmp"}},
    ExtensionList{ImageFormat::Ico, {"ico", "cur"}},
    ExtensionList{ImageFormat::Pnm, {"pbm", "pgm", "ppm", "pam", "pnm"}},
    ExtensionList{ImageFormat::Tga, {"tga"}},
    ExtensionList{ImageFormat::Dds, {"dds"}},
    ExtensionList{ImageFormat::Hdr, {"hdr"}},
    ExtensionList{ImageFormat::OpenExr, {"exr"}},
    ExtensionList{ImageFormat::Farbfeld, {"ff"}},
    ExtensionList{ImageFormat::Avif, {"avif"}},
    ExtensionList{ImageFormat::Qoi, {"qoi"}},
};

// Input that is too short counts as no match, not as an error. "ftypavif" at offset 4, for
// instance, needs 12 bytes.
bool matches(std::span<const std::uint8_t> leading, const Signature& signature) {
    if (leading.size() < signature.offset + signature.magic.size())
        return false;
    return std::memcmp(leading.data() + signature.offset, signature.magic.data(), signature.magic.size()) == 0;
}

// Netpbm files start with "P" and a digit naming the variant: P1-P6 for the
// plain and raw bitmaps, greymaps and pixmaps, P7 for PAM.
bool is_pnm(std::span<const std::uint8_t> leading) {
    return leading.size() >= 2 && leading[0] == 'P' && leading[1] >= '1' && leading[1] <= '7';
}

// Twelve bytes cover "RIFF", the size and the four-letter type at offset 8. The type itself is
// left to the table entry.
bool is_riff(std::span<const std::uint8_t> leading) {
    return leading.size() >= 12 && std::memcmp(leading.data(), "RIFF", 4) == 0;
}

// Folds only A to Z, independent of the locale; bytes of non-ASCII characters pass through
// unchanged.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool equal_ascii_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i]))
            return false;
    return true;
}

}  // namespace

std::optional<ImageFormat> format_from_signature(std::span<const std::uint8_t> leading) {
    // Makes the answer depend on the same prefix however much the caller passes. The longest
    // entries end at byte 12, so the constant must not fall below that.
    if (leading.size() > kSignatureLength)
        leading = leading.first(kSignatureLength);
    for (const Signature& signature : kSignatures) {
        // RIFF also wraps other formats, such as WAV, and "WEBP" at offset 8 alone proves little,
        // so both have to agree. A failed test skips just this entry and the later ones are still
        // tried.
        if (signature.format == ImageFormat::Webp && !is_riff(leading))
            continue;
        if (matches(leading, signature))
            return signature.format;
    }
    // Runs after the table because two bytes are weak evidence: any text starting with "P3"
    // passes. The longer signatures get the first say.
    if (is_pnm(leading))
        return ImageFormat::Pnm;
    return std::nullopt;
}

std::optional<ImageFormat> format_from_extension(std::string_view path) {
    // Directories are cut off first so that their dots do not count: "shots.v2/readme" has no
    // extension, not "v2/readme".
    auto slash = path.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.find_last_of('.');
    // A name that starts with its only dot (".png") is a hidden file without
    // an extension, as the file system's own path rules see it.
    if (dot == std::string_view::npos || dot == 0)
        return std::nullopt;
    std::string_view extension = name.substr(dot + 1);
    // The test for empty candidates matters for a name such as "photo.", whose extension is empty.
    // Without it, that name would equal the first unused slot and be reported as PNG.
    for (const ExtensionList& list : kExtensions)
        for (std::string_view candidate : list.extensions)
            if (!candidate.empty() && equal_ascii_nocase(candidate, extension))
                return list.format;
    return std::nullopt;
}

// Formats not listed give false, including ones the tables recognise, such as PNM and AVIF. A
// newly supported format has to be added here as well.
bool has_decoder(ImageFormat format) {
    switch (format) {
    case ImageFormat::Png:
    case ImageFormat::Jpeg:
    case ImageFormat::Gif:
    case ImageFormat::Webp:
    case ImageFormat::Tiff:
    case ImageFormat::Bmp:
    case ImageFormat::Ico: return true;
    default: return false;
    }
}

// Without a default case, compilers can warn about an unhandled enumerator; the final return
// catches values outside the enumeration.
std::string_view format_display_name(ImageFormat format) {
    switch (format) {
    case ImageFormat::Png: return "PNG";
    case ImageFormat::Jpeg: return "JPEG";
    case ImageFormat::Gif: return "GIF";
    case ImageFormat::Webp: return "WebP";
    case ImageFormat::Tiff: return "TIFF";
    case ImageFormat::Bmp: return "BMP";
    case ImageFormat::Ico: return "ICO";
    case ImageFormat::Pnm: return "PNM";
    case ImageFormat::Tga: return "TGA";
    case ImageFormat::Dds: return "DDS";
    case ImageFormat::Hdr: return "HDR";
    case ImageFormat::OpenExr: return "OpenEXR";
    case ImageFormat::Farbfeld: return "farbfeld";
    case ImageFormat::Avif: return "AVIF";
    case ImageFormat::Qoi: return "QOI";
    }
    return "unknown";
}

}  // namespace vantilo
