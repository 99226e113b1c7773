#pragma once
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace vantilo {

// The closed set of output formats, in their fixed order.
enum class OutputFormat { Png, Jpeg, Webp, Gif, Bmp, Tiff };

// Everything the program spells for one output format. This table is the
// only place those spellings live; the page keeps its own copy in
// renderer/src/model/formats.ts, and both are tested against
// tests/vectors/output_formats.json.
struct OutputFormatSpelling {
    OutputFormat format;
    std::string_view name;       // on the wire and in the configuration
    std::string_view extension;  // of the files the program writes
    std::string_view alias;      // a second name the command line takes ("jpg"), or empty
    // The extensions, lower case, that name this format in a file name a
    // person typed or picked; empty entries unused.
    std::array<std::string_view, 3> extensions;
};

inline constexpr std::array<OutputFormatSpelling, 6> kOutputFormats = {{
    {OutputFormat::Png, "png", "png", "", {"png"}},
    {OutputFormat::Jpeg, "jpeg", "jpg", "jpg", {"jpg", "jpeg", "jfif"}},
    {OutputFormat::Webp, "webp", "webp", "", {"webp"}},
    {OutputFormat::Gif, "gif", "gif", "", {"gif"}},
    {OutputFormat::Bmp, "bmp", "bmp", "", {"bmp"}},
    {OutputFormat::Tiff, "tiff", "tiff", "tif", {"tif", "tiff"}},
}};

inline constexpr std::array<std::string_view, 6> kOutputFormatNames = [] {
    std::array<std::string_view, 6> names{};
    for (std::size_t i = 0; i < kOutputFormats.size(); ++i)
        names[i] = kOutputFormats[i].name;
    return names;
}();

constexpr const OutputFormatSpelling& output_format_spelling(OutputFormat format) {
    return kOutputFormats[std::size_t(format)];
}

constexpr std::string_view output_format_name(OutputFormat format) { return output_format_spelling(format).name; }

// The extension of the files written in `format`: "png", "jpg", "webp", "gif", "bmp", "tiff".
constexpr std::string_view output_format_extension(OutputFormat format) {
    return output_format_spelling(format).extension;
}

// Exact, case-sensitive match of one of the six names; "jpg" or "PNG" are not names.
constexpr std::optional<OutputFormat> parse_output_format(std::string_view name) {
    for (const auto& spelling : kOutputFormats)
        if (spelling.name == name)
            return spelling.format;
    return std::nullopt;
}

// A name or its alias ("jpg", "tif"), exactly: what the command line takes.
constexpr std::optional<OutputFormat> parse_output_format_or_alias(std::string_view name) {
    for (const auto& spelling : kOutputFormats)
        if (spelling.name == name || (!spelling.alias.empty() && spelling.alias == name))
            return spelling.format;
    return std::nullopt;
}

// How a JPEG stores its two colour-difference components: a sample for
// every pixel (4:4:4), or one for every 2 x 2 pixels (4:2:0).
enum class JpegChroma { Full, Quarter };

inline constexpr std::array<std::string_view, 2> kJpegChromaNames = {"4:4:4", "4:2:0"};

constexpr std::string_view jpeg_chroma_name(JpegChroma chroma) { return kJpegChromaNames[std::size_t(chroma)]; }

}  // namespace vantilo
