// open_image on a real file: opening, detection and the header readers of
// every format. The first input byte picks the file's extension, the rest is
// its content. Nothing is decoded, so declared sizes cost nothing here.

#include <span>
#include <string>

#include "commands/image_info_commands.h"
#include "fuzz/fuzz_support.h"

VANTILO_FUZZ_TARGET(open_image) {
    using namespace vantilo;
    if (size == 0)
        return 0;
    constexpr std::size_t kExtensionCount = std::size(fuzz::kExtensions);
    std::filesystem::path path =
        fuzz::ScratchFolder::get().path() / ("input" + std::string(fuzz::kExtensions[data[0] % kExtensionCount]));
    fuzz::write_bytes(path, std::span<const std::uint8_t>(data + 1, size - 1));

    auto metadata = open_image(path.string());
    if (metadata) {
        fuzz::check(metadata->file_size == size - 1, "open_image reports the file's size");
    } else {
        fuzz::check(!metadata.error().text.empty(), "a failure has a text");
    }
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return 0;
}
