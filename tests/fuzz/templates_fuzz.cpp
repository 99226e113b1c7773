// The templates file reader: any text gives templates and problems, never a
// crash. What reads must survive the trip through the file's text, and each
// template read must lay itself over an image without breaking an invariant.

#include "commands/templates/template.h"
#include "fuzz/fuzz_support.h"

VANTILO_FUZZ_TARGET(templates) {
    using namespace vantilo;
    // The first two bytes choose the image the templates are laid over, the
    // rest is the file.
    if (size < 2)
        return 0;
    const std::uint32_t width = 1 + data[0] % 200;
    const std::uint32_t height = 1 + data[1] % 200;
    templates::TemplateFile file = templates::parse_templates(fuzz::as_text(data + 2, size - 2));

    // What the store writes, it must read back whole and unchanged.
    std::string text = templates::serialise_templates(file.templates);
    templates::TemplateFile again = templates::parse_templates(text);
    fuzz::check(again.problems.empty(), "the file's text reads back without problems");
    fuzz::check(again.templates.size() == file.templates.size(), "every template reads back");
    fuzz::check(templates::serialise_templates(again.templates) == text, "the file's text is stable");

    for (const auto& item : file.templates) {
        fuzz::check(templates::valid_name(item.name), "a template read has a valid name");
        for (auto fit : {templates::Fit::Skip, templates::Fit::Clip}) {
            auto slices = templates::evaluate_template(item, width, height, "stem", fit);
            if (!slices)
                continue;
            // Rectangles made for another size and clipped lie inside the image.
            const auto* rects = std::get_if<templates::FixedRects>(&item.layout);
            const bool clipped = fit == templates::Fit::Clip && rects &&
                                 (rects->source_width != width || rects->source_height != height);
            for (const auto& slice : *slices) {
                if (clipped)
                    fuzz::check(slice.rect.width > 0 && slice.rect.height > 0 &&
                                    std::uint64_t(slice.rect.x) + slice.rect.width <= width &&
                                    std::uint64_t(slice.rect.y) + slice.rect.height <= height,
                                "a clipped rectangle lies inside the image");
            }
        }
    }
    return 0;
}
