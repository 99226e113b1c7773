// The configuration decoder: JSON text through parse_json, then the record
// reader. A record that reads must survive the trip through the file's text.

#include "bridge/json.h"
#include "commands/config_store.h"
#include "fuzz/fuzz_support.h"

VANTILO_FUZZ_TARGET(config) {
    using namespace vantilo;
    auto json = parse_json(fuzz::as_text(data, size));
    if (!json)
        return 0;
    AppConfig config;
    if (!read(*json, config))
        return 0;

    // What save_config writes, load_config must read back unchanged.
    std::string text = config_file_text(config);
    auto reparsed = parse_json(text);
    fuzz::check(reparsed.has_value(), "the file's text is JSON");
    AppConfig again;
    fuzz::check(read(*reparsed, again).has_value(), "the file's text reads back");
    fuzz::check(config_file_text(again) == text, "the file's text is stable");
    return 0;
}
