// The pad-colour parser. A text that parses names the same colour as its
// canonical "#rrggbbaa" form.

#include <cstdio>
#include <string>

#include "commands/slice/plan.h"
#include "fuzz/fuzz_support.h"

VANTILO_FUZZ_TARGET(pad_color) {
    using namespace vantilo;
    auto colour = slice::parse_pad_color(fuzz::as_text(data, size));
    if (!colour)
        return 0;
    char canonical[10];
    std::snprintf(canonical, sizeof canonical, "#%02x%02x%02x%02x", colour->red, colour->green, colour->blue,
                  colour->alpha);
    auto again = slice::parse_pad_color(canonical);
    fuzz::check(again.has_value() && *again == *colour, "a colour parses back from its canonical form");
    return 0;
}
