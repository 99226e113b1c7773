// Slice file naming: the planned name from a name and a custom name, the
// check that keeps it inside the output folder, the stem and extension split
// and the numbered names. The input is the name, a NUL, the custom name, a
// NUL and the names already taken in the output folder, one per line; the
// first byte picks the format.

#include <set>
#include <string>
#include <string_view>

#include "commands/slice/plan.h"
#include "fuzz/fuzz_support.h"

namespace vantilo::fuzz::slice_names_target {

inline std::string_view next_field(std::string_view& rest, char separator) {
    auto end = rest.find(separator);
    std::string_view field = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return field;
}

}  // namespace vantilo::fuzz::slice_names_target

VANTILO_FUZZ_TARGET(slice_names) {
    using namespace vantilo;
    using namespace vantilo::fuzz::slice_names_target;
    if (size == 0)
        return 0;
    auto format = OutputFormat(data[0] % kOutputFormatNames.size());
    std::string_view rest = fuzz::as_text(data + 1, size - 1);
    slice::SliceExportItem item;
    item.name = std::string(next_field(rest, '\0'));
    std::string_view custom = next_field(rest, '\0');
    if (!custom.empty())
        item.custom_file_name = std::string(custom);

    std::string planned = slice::planned_file_name(item, format);
    std::string suffix = "." + std::string(output_format_extension(format));
    fuzz::check(planned.size() >= suffix.size() && planned.ends_with(suffix), "the planned name ends in the extension");
    (void)slice::stays_inside_folder(planned);
    (void)slice::has_visible_character(planned);

    slice::NumberingParts parts = slice::numbering_parts(planned);
    fuzz::check(!parts.stem.empty() && !parts.extension.empty(), "numbering parts are never empty");
    fuzz::check(parts.stem.find('/') == std::string::npos && parts.extension.find('/') == std::string::npos,
                "numbering parts hold no separator");

    // The taken names; the search ends because there are finitely many.
    const std::filesystem::path folder = "/out";
    std::set<std::filesystem::path> taken;
    while (!rest.empty())
        taken.insert(folder / std::string(next_field(rest, '\n')));
    for (std::uint64_t n = 1; n <= 3; ++n)
        taken.insert(folder / slice::numbered_name(parts, n));
    slice::NumberedNames names(folder, [&](const std::filesystem::path& path) { return taken.count(path) != 0; });
    for (int round = 0; round < 3; ++round) {
        std::filesystem::path chosen = names.first_free(planned);
        fuzz::check(taken.count(chosen) == 0, "a numbered name is free");
        fuzz::check(chosen.parent_path() == folder, "a numbered name stays in the output folder");
        fuzz::check(slice::stays_inside_folder(chosen.filename().string()), "a numbered name has no parent step");
        taken.insert(chosen);
    }
    return 0;
}
