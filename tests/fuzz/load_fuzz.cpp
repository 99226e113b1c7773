// The load step in memory: format detection by signature, the extension as
// the fallback, then the chosen decoder. The first input byte picks the
// extension; the rest is the file.
//
// The PNG, JPEG, GIF, WebP and TIFF decoders are Debian's libraries, which
// are not built with the sanitizers: for those formats this exercises our glue
// (setup, callbacks, limits, layout conversion), not the libraries' parsers.

#include <optional>
#include <span>
#include <string>

#include "fuzz/fuzz_support.h"
#include "imaging/codecs/decoders.h"
#include "imaging/detect.h"

namespace vantilo::fuzz::load_target {

inline constexpr std::uint64_t kBudget = 8 * 1024 * 1024;

}  // namespace vantilo::fuzz::load_target

VANTILO_FUZZ_TARGET(load) {
    using namespace vantilo;
    using namespace vantilo::fuzz::load_target;
    if (size == 0)
        return 0;
    constexpr std::size_t kExtensionCount = std::size(fuzz::kExtensions);
    std::string name = "input" + std::string(fuzz::kExtensions[data[0] % kExtensionCount]);
    std::span<const std::uint8_t> file(data + 1, size - 1);

    std::optional<ImageFormat> format = format_from_extension(name);
    if (auto detected = format_from_signature(file.first(std::min(file.size(), kSignatureLength))))
        format = detected;
    if (!format || !has_decoder(*format))
        return 0;

    codecs::MemorySource source(file);
    auto header = codecs::read_size(*format, source);
    auto image = codecs::decode(*format, file, kBudget);
    if (image) {
        fuzz::check(image->width > 0 && image->height > 0, "a decoded image has pixels");
        fuzz::check(image_byte_size(image->width, image->height, image->layout) <= kBudget,
                    "a decoded image fits the budget");
        std::size_t stored = std::visit([](const auto& pixels) { return pixels.size(); }, image->pixels);
        fuzz::check(stored == image->sample_count(), "a decoded image's buffer matches its size");
        fuzz::check(header.has_value(), "an image that decodes has a readable header");
    }
    return 0;
}
