// The friendly verbs of vantilo-cli: thin layers over open_image,
// export_image and export_slices, so that every rule, file and failure text
// is the one the desktop window produces.

#include "cli/verbs.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "bridge/dispatcher.h"
#include "bridge/events.h"
#include "bridge/json.h"
#include "cli/stop_signals.h"
#include "commands/command_table.h"
#include "commands/layout/grid.h"
#include "commands/templates/store.h"
#include "common/app_state.h"
#include "common/cancel.h"
#include "common/file_io.h"
#include "common/messages.h"
#include "common/paths.h"
#include "common/platform.h"
#include "imaging/output_format.h"

namespace vantilo::cli {
namespace {

// The statuses this file returns itself. A run with one bad file among many still ends with 1; 64
// means that the command line was refused before any command ran. A stopped slice returns neither
// but the status from exit_status_for_signal.
constexpr int kExitSuccess = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 64;

// Printed for --help after any verb here and handed out by verbs_usage. The parser does not read
// it, so a new option needs three edits: its name in kVerbs, its name in kFlags when it takes no
// value, and its description here.
constexpr std::string_view kVerbsUsage = R"(
Verbs for people (each is a thin layer over the commands above):

  vantilo-cli info FILE...
      Size, format and file size of each image.

  vantilo-cli slice FILE... --out DIR (--grid COLSxROWS | --cell WxH | --rects LAYOUT.json
                                      | --template FILE [--template-name NAME] [--fit skip|clip])
                   [--offset X,Y] [--spacing X,Y] [--remainder keep|drop|pad:COLOUR]
                   [--format FMT] [--quality N] [--png-compression N] [OUTPUT OPTIONS]
                   [--name TEMPLATE] [--conflict overwrite|skip|rename]
                   [--trim [THRESHOLD[,MARGIN]]] [--coordinates [FILE-TEMPLATE]] [--css]
      Cuts each image into slices. --grid lays COLS x ROWS equal cells, --cell
      cells of W x H pixels; --offset moves the grid's origin, --spacing leaves
      gaps between cells. --remainder says what happens to cells that do not
      fit whole: keep (clip them; in a --grid the last column and row take the
      leftover pixels), drop (leave them out), pad:COLOUR (keep them full size,
      filled with COLOUR, e.g. pad:#00000000). --rects takes a JSON array of
      slices in the shape of export_slices' "slices" argument, or a layout
      file saved by the window (its "slices").
      --name is the file name template, default "{name}_{row}_{col}": tokens
      {name} (the source's name without extension), {index}, {row}, {col}, {x},
      {y}, {width}, {height}; numbers zero-padded with {index:3}.
      With one FILE the slices go straight into DIR; with several, each FILE
      gets its own sub-folder DIR/NAME (NAME = file name without extension,
      "-2", "-3", ... added when two files share a name).
      --conflict: what to do when a file exists (default rename: a numbered
      new name).
      --template lays a saved slice template (a templates file exported by
      the window) over each image: its grid rules, or its fixed rectangles.
      A file holding several templates needs --template-name. --fit says what
      fixed rectangles do on an image of another size than theirs: skip (the
      default: the file fails) or clip (cut to the image, rectangles wholly
      outside it left out).
      --trim cuts each slice's transparent border away: pixels whose alpha is
      at most THRESHOLD (0-254, default 0) count as transparent, MARGIN pixels
      (0-4096, default 0) are kept around the content. A slice with no content
      is written as one transparent pixel.
      --coordinates writes a JSON file beside the slices telling where each
      one lies in the source (frames keyed by slice name, as sprite-sheet
      tools read them); FILE-TEMPLATE names it, default "{name}.json" ({name}
      = the source's name; ".json" added when missing; give it as
      --coordinates=NAME unless it ends in .json or holds {name}). --css
      writes a style sheet of the same name too (and implies --coordinates).

  vantilo-cli crop FILE --rect X,Y,W,H --out PATH [--format FMT] [--quality N] [--dpi N]
                  [OUTPUT OPTIONS]
      Writes the rectangle of FILE to PATH (a rectangle reaching outside the
      image is fitted into it).

  vantilo-cli resize FILE (--width N | --height N | --percent P | --longest N)
                    [--filter nearest|triangle|catmull-rom|lanczos3] --out PATH
                    [--format FMT] [--quality N] [--dpi N] [OUTPUT OPTIONS]
      Scales FILE, keeping its aspect ratio (default filter lanczos3).

  vantilo-cli convert FILE... --format FMT [--quality N] [--png-compression N] [--dpi N]
                     [OUTPUT OPTIONS] --out DIR
      Re-encodes each FILE as DIR/NAME.EXT.

  OUTPUT OPTIONS (each changes only the format it names; without them the
  files are exactly those of earlier versions):
      --webp-lossy      lossy WebP at --quality (0-100, default 85) instead
                        of lossless
      --jpeg-chroma 4:4:4|4:2:0
                        JPEG colour sampling (default 4:4:4); 4:2:0 keeps one
                        colour sample per 2 x 2 pixels, for smaller photographs
      --progressive     progressive JPEG
      --palette         PNG with a palette of at most 256 colours (exact when
                        the image has no more)
      --keep-icc        keep the source's colour profile (PNG, JPEG, WebP, TIFF)
      --keep-exif       keep the source's EXIF data, its orientation set to 1
                        (PNG, JPEG, WebP); the pixels are never turned

  Formats: png, jpeg, webp, gif, bmp, tiff. For crop and resize the format
  defaults to the one PATH's extension names.
  --json prints one JSON line per input file with the command's reply
  ({"file":…,"reply":…} or {"file":…,"error":…}) instead of text.
  On a terminal, slice shows a progress bar per file.
  Ctrl-C (SIGINT) or SIGTERM during slice stops the export: the slices already
  written stay, the ones being written finish, no further slice or file is
  started, and the summary is printed as usual (files not started: "已取消").
  A second signal ends the program at once.
  Exit status: 0 everything succeeded, 1 some file or slice failed,
  64 usage error (nothing was done), 130 slice was stopped by SIGINT,
  143 by SIGTERM.

Examples:
  vantilo-cli slice *.png --grid 4x3 --format webp --out out/
  vantilo-cli slice sheet.png --cell 32x32 --remainder drop --name "tile-{index:3}" --out tiles/
  vantilo-cli slice *.png --template icons.json --trim 0,1 --coordinates --css --out sprites/
  vantilo-cli crop photo.jpg --rect 100,50,800,600 --out crop.png --dpi 300
  vantilo-cli resize photo.jpg --longest 1920 --out small.jpg --quality 85
  vantilo-cli convert *.bmp --format png --out converted/
)";

// ---------------------------------------------------------------------------
// Option parsing.

struct UsageError {
    // The bare message. usage() puts "vantilo-cli VERB: " before it and the pointer to --help
    // after it, so the text carries neither.
    std::string text;
};

// The options that take no value; given, they hold "".
const std::set<std::string> kFlags = {"webp-lossy", "progressive", "palette", "keep-icc", "keep-exif", "css"};

// The options whose value may be left out; given, without one, they hold "".
// The next argument is their value only when it looks like one, so that
// `--trim sheet.png` still reads sheet.png as a FILE.
bool takes_as_optional_value(const std::string& name, const std::string& next) {
    // Digits and commas alone count as a value: in "--trim 0,2 a.png" the "0,2" is taken, while in
    // "--trim a.png" the name is left for the list of files. An empty argument is not taken
    // either, since find_first_not_of would find nothing wrong with it.
    if (name == "trim")
        return !next.empty() && next.find_first_not_of("0123456789,") == std::string::npos;
    // A name of another shape, such as "atlas", would be read as a FILE, so it has to be joined on
    // as --coordinates=atlas.
    if (name == "coordinates")
        return next.find("{name}") != std::string::npos || next.ends_with(".json");
    return false;
}
// Must name the same options as takes_as_optional_value. One listed only there would be parsed as
// an option that needs a value; one listed only here could get its value through "=" alone.
bool has_optional_value(const std::string& name) { return name == "trim" || name == "coordinates"; }

// A parsed command line, still unchecked as to meaning: values are raw text, and each verb
// converts and limits the ones it uses.
struct Options {
    // In the order given, repeats included. The verbs report per file in this order, and
    // slice_folders numbers equal names by it.
    std::vector<std::string> files;
    // Option name without the dashes, to its text. An option that was given without a value is
    // present with "", so presence has to be tested with has() and not by looking for an empty
    // text.
    std::map<std::string, std::string> values;
    bool json = false;
    bool help = false;

    bool has(const std::string& name) const { return values.count(name) != 0; }
    // Null means that the option was not given. The pointer leads into `values`, so it holds as
    // long as this Options lives and its entry is not removed.
    const std::string* get(const std::string& name) const {
        auto found = values.find(name);
        return found == values.end() ? nullptr : &found->second;
    }
};

// Turns the arguments after the verb into Options, or returns the first mistake found. `known`
// holds the names the verb accepts. Whether required options are there, and which ones exclude
// each other, is left to the run_ functions.
Result<Options, UsageError> parse_options(int argc, char** argv, const std::set<std::string>& known) {
    Options options;
    bool only_files = false;
    // argv[0] is the program and argv[1] the verb, so the options start at 2.
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (only_files || arg.size() < 2 || arg.rfind("--", 0) != 0) {
            options.files.push_back(arg);
            continue;
        }
        // A bare "--" ends the options: what follows is a FILE even when its name starts with two
        // dashes, as in "info -- --odd.png". The marker itself is not stored.
        if (arg == "--") {
            only_files = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            continue;
        }
        if (arg == "--json") {
            options.json = true;
            continue;
        }
        // Both spellings are accepted. "--name=a=b" is split at the first "=", giving name "name"
        // and value "a=b"; without "=", the branches below decide whether the next argument
        // belongs to the option.
        std::string name = arg.substr(2), value;
        auto equals = name.find('=');
        if (equals != std::string::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
            // A flag this verb does not know skips this message and ends at the "unknown option"
            // check below, which tells the user more.
            if (kFlags.count(name) && known.count(name))
                return Unexpected(UsageError{"--" + name + " takes no value"});
        } else if (kFlags.count(name)) {
            // A flag: nothing to read after it.
        } else if (has_optional_value(name)) {
            if (i + 1 < argc && takes_as_optional_value(name, argv[i + 1]))
                value = argv[++i];
        } else {
            if (i + 1 >= argc)
                return Unexpected(UsageError{"--" + name + " needs a value"});
            // The next argument is taken as it stands, even when it starts with dashes; moving `i`
            // on keeps it from being read again as a FILE or an option.
            value = argv[++i];
        }
        // Checked once here for both spellings, after the value was read.
        if (!known.count(name))
            return Unexpected(UsageError{"unknown option --" + name});
        // A repeated option is refused instead of letting the last one win. Options given without
        // a value are caught as well, because they are stored with "".
        if (options.values.count(name))
            return Unexpected(UsageError{"--" + name + " is given twice"});
        options.values[name] = value;
    }
    return options;
}

// Reads an unsigned whole number from 0 to `max`, both included. Signs, blanks, decimal points and
// empty text are refused, and `option` serves only to word the message.
Result<std::uint64_t, UsageError> parse_number(const std::string& text, const std::string& option, std::uint64_t max) {
    // The limit of 19 digits keeps std::stoull from throwing: the largest such number,
    // 9999999999999999999, is below 2^64 - 1 = 18446744073709551615. Leading zeros count towards
    // the 19.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 19)
        return Unexpected(UsageError{"--" + option + " takes a whole number, not \"" + text + "\""});
    std::uint64_t value = std::stoull(text);
    if (value > max)
        return Unexpected(UsageError{"--" + option + " is at most " + std::to_string(max)});
    return value;
}

// Reads a decimal number from 0 to 1e12. Zero passes here, and a caller that cannot use it, as
// resize cannot, has to refuse it itself.
Result<double, UsageError> parse_decimal(const std::string& text, const std::string& option) {
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    // strtod stops at the first character it cannot use, so `end` must be the end of the text:
    // "12px" stops after "12" and is refused. !(value >= 0) is written that way round because it
    // is also true for NaN, where value < 0 would be false; infinity fails the upper limit.
    if (text.empty() || end != text.c_str() + text.size() || !(value >= 0) || value > 1e12)
        return Unexpected(UsageError{"--" + option + " takes a positive number, not \"" + text + "\""});
    return value;
}

// "4x3" or "4,3" style pairs.
Result<std::pair<std::uint32_t, std::uint32_t>, UsageError> parse_pair(const std::string& text,
                                                                       const std::string& option, char separator) {
    // Split at the first separator, with each half read as a number. "4x3" gives 4 and 3; "4x3x2"
    // leaves "3x2" as the second half, which parse_number refuses, as it does an empty half in
    // "4x".
    auto split = text.find(separator);
    if (split == std::string::npos)
        return Unexpected(UsageError{"--" + option + " takes two numbers like 4" + std::string(1, separator) + "3"});
    auto first = parse_number(text.substr(0, split), option, UINT32_MAX);
    if (!first)
        return Unexpected(first.error());
    auto second = parse_number(text.substr(split + 1), option, UINT32_MAX);
    if (!second)
        return Unexpected(second.error());
    // The casts lose nothing, because both halves were limited to UINT32_MAX above.
    return std::pair{std::uint32_t(*first), std::uint32_t(*second)};
}

// A format's name or its alias ("jpg", "tif"), given as the name.
Result<std::string, UsageError> parse_format(const std::string& text) {
    // Returning the format's own name means that the commands are sent one spelling, whichever one
    // the user typed.
    if (auto format = parse_output_format_or_alias(text))
        return std::string(output_format_name(*format));
    // Lists the accepted names from kOutputFormatNames, so the message follows that table when a
    // format is added.
    std::string names;
    for (std::string_view name : kOutputFormatNames)
        names += (names.empty() ? "" : ", ") + std::string(name);
    return Unexpected(UsageError{"unknown format \"" + text + "\" (" + names + ")"});
}

// The extension of the files written in a format given by its name.
std::string extension_for(const std::string& format) {
    // A name the table does not know serves as its own extension. run_convert passes names that
    // came out of parse_format.
    auto parsed = parse_output_format(format);
    return parsed ? std::string(output_format_extension(*parsed)) : format;
}

// The format that a path's extension names, or nothing.
std::optional<std::string> format_from_path(const std::string& path) {
    // The extension comes with its dot and in the user's spelling: "out.JPG" gives ".JPG", is
    // lowered to ".jpg", and "jpg" then goes to parse_format, which knows it as an alias.
    std::string extension = path_from_utf8(path).extension().string();
    for (char& ch : extension)
        ch = char(std::tolower(static_cast<unsigned char>(ch)));
    if (extension.empty())
        return std::nullopt;
    // The error text is dropped on purpose: an extension that names no format is not yet a mistake
    // here, and run_single_export words its own message for it.
    auto format = parse_format(extension.substr(1));
    if (!format)
        return std::nullopt;
    return format.value();
}

// ---------------------------------------------------------------------------
// Running commands.

class Runner {
public:
    // One state and one dispatcher serve all calls of a Runner. Each verb creates one after its
    // options have been checked and keeps it for all its files.
    Runner() : m_state(AppState::create()), m_dispatcher(command_table()) {}

    // The reply of one command, parsed; `ok` tells success from failure.
    struct Outcome {
        // False until a call has filled it in. With `ok` false, `reply` holds the error, usually a
        // JSON string; failure_text turns either form into printable text.
        bool ok = false;
        Json reply;
    };

    // Sends one command and brings each result into the same shape, so that callers look at `ok`
    // alone. `cancel` is null for calls that are not to be stopped part way; slice passes its
    // token with export_slices only.
    Outcome call(std::string_view command, const Json& args, EventSink& events, CancelToken* cancel = nullptr) {
        auto reply = m_dispatcher.dispatch(command, args, CallContext{m_state, events, cancel});
        if (!reply)
            return {false, Json(command_not_found_text(command))};
        // A reply that is not valid JSON is kept whole as a JSON string, so its text still reaches
        // the user or the --json line.
        auto parsed = parse_json(reply->json);
        return {reply->success, parsed ? parsed.value() : Json(reply->json)};
    }

private:
    AppState m_state;
    Dispatcher m_dispatcher;
};

bool stderr_is_terminal() { return platform::stderr_is_terminal(); }

// Divides by 1024 until the number is below it or TB is reached. 1536 becomes "1.5 KB", and 900
// stays "900 B", since whole bytes are shown without a decimal.
std::string human_size(std::uint64_t bytes) {
    const char* units[] = {"B", "KB", "MB", "GB", "TB"};
    double value = double(bytes);
    int unit = 0;
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    // Large enough for any input: 2^64 bytes are 16777216 TB, so the longest texts have little
    // more than a dozen characters.
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, units[unit]);
    return text;
}

// One line per input file, which lets a reader of --json split the output at line ends; hence the
// compact text. Exactly one of "reply" and "error" is present.
void print_json_line(const std::string& file, const Runner::Outcome& outcome) {
    Json line = Json::object();
    line["file"] = file;
    line[outcome.ok ? "reply" : "error"] = outcome.reply;
    std::cout << to_compact_text(line) << '\n';
}

// A string is printed without its JSON quotes and escapes; an error of another shape is shown as
// JSON text.
std::string failure_text(const Json& reply) { return reply.is_string() ? reply.get<std::string>() : reply.dump(); }

// A progress bar on standard error, fed by slice-export-progress events.
class ProgressBar final : public EventSink {
public:
    // The clock starts here, so the bar should be created just before the export it measures; time
    // spent earlier would lower the rate shown.
    explicit ProgressBar(bool enabled) : m_enabled(enabled), m_start(std::chrono::steady_clock::now()) {}
    // Clears a bar that is still on the screen when the object goes away. After an explicit
    // finish() this does nothing.
    ~ProgressBar() override { finish(); }

    // Redraws the bar from one progress event. Other events, and payloads that do not parse to an
    // object, are passed over, so a malformed event costs one redraw and not the export.
    void emit(std::string_view event, const std::string& payload_json) override {
        if (!m_enabled || event != "slice-export-progress")
            return;
        auto payload = parse_json(payload_json);
        if (!payload || !payload->is_object())
            return;
        std::uint64_t current = payload->value("current", 0ull), total = payload->value("total", 0ull);
        std::string name = payload->value("fileName", std::string());
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
        // Counts the slices before the current one as done, so the rate does not include the one
        // under way: at current 11 after 5 seconds it is 10 / 5 = 2.0 per second. The inner test
        // keeps 0 - 1 from wrapping round in the unsigned type.
        double rate = seconds > 0 ? double(current > 0 ? current - 1 : 0) / seconds : 0;
        constexpr int kWidth = 30;
        // Multiplied before it is divided, because current / total alone would be 0 in whole
        // numbers until the end. 15 of 60 gives 450 / 60 = 7 marks and 23 dots. A total of 0 draws
        // an empty bar instead of dividing by it.
        int filled = total ? int(kWidth * current / total) : 0;
        std::string bar(std::size_t(filled), '#');
        bar.append(std::size_t(kWidth - filled), '.');
        if (name.size() > 40)
            name = "…" + name.substr(name.size() - 39);
        // "\r" goes back to the start of the line and "\033[K" clears it, so a shorter file name
        // leaves no rest of a longer one. There is no line end, since the next event draws in the
        // same place; for that reason standard error is flushed by hand.
        std::fprintf(stderr, "\r\033[K[%s] %llu/%llu %s  %.1f/s", bar.c_str(), (unsigned long long)current,
                     (unsigned long long)total, name.c_str(), rate);
        std::fflush(stderr);
        m_drawn = true;
    }

    // Wipes the bar's line so that the next output starts on an empty one. It may be called
    // repeatedly: m_drawn makes sure that nothing is written when no bar is showing, as when the
    // bar is disabled.
    void finish() {
        if (m_drawn) {
            std::fputs("\r\033[K", stderr);
            std::fflush(stderr);
            m_drawn = false;
        }
    }

private:
    bool m_enabled;
    bool m_drawn = false;
    std::chrono::steady_clock::time_point m_start;
};

// Reports a mistake on standard error, which keeps standard output free for results, and returns
// the status so that callers can write `return usage(...)`.
int usage(const std::string& verb, const std::string& text) {
    std::cerr << "vantilo-cli " << verb << ": " << text << "\n(see vantilo-cli --help)\n";
    return kExitUsage;
}

// The name without folder and last extension: "in/tiles.v2.png" gives "tiles.v2". It can be empty,
// as for a path that ends in a slash, and callers that build names from it replace that with
// "image".
std::string stem_of(const std::string& path) { return path_from_utf8(path).stem().string(); }

// Reads the encoder options shared by several verbs into `args`.
std::optional<UsageError> read_encoder_options(const Options& options, Json& args, const char* quality_key,
                                               const char* png_key, const char* dpi_key) {
    // The keys are parameters because the commands name the same setting differently: export_image
    // takes "quality", export_slices "defaultQuality". Absent options add no key. After an error
    // `args` may be partly filled, and the callers give it up.
    if (auto* quality = options.get("quality")) {
        auto value = parse_number(*quality, "quality", 100);
        if (!value)
            return value.error();
        args[quality_key] = *value;
    }
    // A null key says that the verb does not send this setting; the option is then not read here
    // at all.
    if (png_key)
        if (auto* compression = options.get("png-compression")) {
            auto value = parse_number(*compression, "png-compression", 9);
            if (!value)
                return value.error();
            args[png_key] = *value;
        }
    if (dpi_key)
        if (auto* dpi = options.get("dpi")) {
            auto value = parse_decimal(*dpi, "dpi");
            if (!value)
                return value.error();
            args[dpi_key] = *value;
        }
    return std::nullopt;
}

// Reads the output options (webpLossless, jpegChroma, jpegProgressive,
// pngPalette, keepIcc, keepExif) into `args`; each key is set only when its
// option is given, so that a command without them writes what it always did.
std::optional<UsageError> read_output_options(const Options& options, Json& args) {
    if (options.has("webp-lossy"))
        args["webpLossless"] = false;
    if (auto* chroma = options.get("jpeg-chroma")) {
        // The short spellings "444" and "420" are accepted too, but the command gets the form with
        // colons.
        if (*chroma == "4:4:4" || *chroma == "444")
            args["jpegChroma"] = "4:4:4";
        else if (*chroma == "4:2:0" || *chroma == "420")
            args["jpegChroma"] = "4:2:0";
        else
            return UsageError{"--jpeg-chroma takes 4:4:4 or 4:2:0, not \"" + *chroma + "\""};
    }
    if (options.has("progressive"))
        args["jpegProgressive"] = true;
    if (options.has("palette"))
        args["pngPalette"] = true;
    if (options.has("keep-icc"))
        args["keepIcc"] = true;
    if (options.has("keep-exif"))
        args["keepExif"] = true;
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// The verbs.

int run_info(const Options& options) {
    // Opens each file and prints what open_image reports. A file that fails is told in its place
    // and the rest are still read; the status is 1 when at least one failed.
    if (options.files.empty())
        return usage("info", "name at least one FILE");
    Runner runner;
    NullEventSink events;
    bool all_ok = true;
    for (const auto& file : options.files) {
        Json args = Json::object();
        args["path"] = file;
        auto outcome = runner.call("open_image", args, events);
        all_ok = all_ok && outcome.ok;
        if (options.json) {
            print_json_line(file, outcome);
        } else if (outcome.ok) {
            const Json& r = outcome.reply;
            // The type of each default decides the type that is read, so fileSize asks for 64 bits
            // (0ull) and sizes above 4 GB stay whole.
            std::cout << file << ": " << r.value("width", 0u) << " x " << r.value("height", 0u) << ", "
                      << r.value("format", std::string()) << ", " << human_size(r.value("fileSize", 0ull)) << '\n';
        } else {
            std::cout << file << ": " << failure_text(outcome.reply) << '\n';
        }
    }
    return all_ok ? kExitSuccess : kExitFailed;
}

// ---------------------------------------------------------------------------
// slice: the command line read into a plan, one folder per file, the
// arguments of each file's export_slices call, and the printed outcome.

struct SliceLayout {
    // Tells which of the fields below count. Grid uses settings, name_template and pad_colour;
    // Rects uses rects; Template uses chosen and fit. Rects are the same for each file, while the
    // other two are worked out anew from each image's size.
    enum class Kind { Grid, Rects, Template } kind = Kind::Grid;
    layout::GridSettings settings;
    std::string name_template{layout::kDefaultNameTemplate};
    // Set only for --remainder pad:COLOUR. The text is not checked here; slices_for hands it on
    // with the cells that are padded.
    std::optional<std::string> pad_colour;
    Json rects;
    templates::SliceTemplate chosen;  // Kind::Template
    templates::Fit fit = templates::Fit::Skip;
};

// All that the command line decides for the whole batch, finished before the first file is opened.
// What differs per file, namely source, folder and slices, is added by slice_args.
struct SlicePlan {
    SliceLayout layout;
    std::string out;
    Json base;  // the arguments every file's export shares
    // Things worth telling that do not stop the run. run_slice prints them on standard error, so
    // they do not mix with --json lines.
    std::vector<std::string> warnings;
};

// Reads the slices from a JSON file. Their contents are not examined here beyond being an array:
// they go to export_slices as they are. The file is read once, before any image, so a missing or
// broken one is a usage error and nothing gets written.
Result<SliceLayout, UsageError> read_rects_layout(const Options& options, const std::string& rects_path) {
    // These options would have no effect on fixed rectangles. Refusing them tells the user so,
    // instead of dropping a wish silently.
    for (const char* grid_only : {"offset", "spacing", "remainder", "name"})
        if (options.has(grid_only))
            return Unexpected(UsageError{std::string("--") + grid_only + " applies to --grid and --cell, not --rects"});
    SliceLayout layout;
    layout.kind = SliceLayout::Kind::Rects;
    auto bytes = read_whole_file(rects_path);
    if (!bytes)
        return Unexpected(UsageError{"cannot read " + rects_path + ": " + bytes.error().text});
    auto json = parse_json(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    // A layout file saved by the window holds the slices under "slices"
    // beside its template and crop; a bare array is the slices alone.
    if (json && json->is_object() && json->contains("slices"))
        json = Json(json->at("slices"));
    // Two cases meet here: text that does not parse, where the parser's own message is added, and
    // valid JSON of the wrong shape, where there is none to add.
    if (!json || !json->is_array())
        return Unexpected(UsageError{rects_path + " must hold a JSON array of slices, or a layout saved by the window" +
                                     (json ? std::string() : ": " + json.error().text)});
    layout.rects = json.value();
    return layout;
}

// Reads --grid or --cell with the options that go with them. Exactly one of the two must be
// present, which parse_slice_options has checked; the option is dereferenced without a test for
// null.
Result<SliceLayout, UsageError> read_grid_layout(const Options& options) {
    SliceLayout layout;
    bool grid = options.has("grid");
    auto pair = parse_pair(*options.get(grid ? "grid" : "cell"), grid ? "grid" : "cell", 'x');
    if (!pair)
        return Unexpected(pair.error());
    // Zero cells, or cells of zero pixels, would give no grid. Zero is fine for the offset and
    // spacing below, so parse_pair itself lets it through.
    if (pair->first == 0 || pair->second == 0)
        return Unexpected(UsageError{std::string("--") + (grid ? "grid" : "cell") + " takes numbers of at least 1"});
    // The same two fields mean different things by mode: "--grid 4x3" stores 4 columns and 3 rows,
    // "--cell 32x16" stores cells 32 pixels wide and 16 high.
    layout.settings.mode = grid ? layout::GridMode::Count : layout::GridMode::CellSize;
    layout.settings.across = pair->first;
    layout.settings.down = pair->second;
    if (auto* offset = options.get("offset")) {
        auto value = parse_pair(*offset, "offset", ',');
        if (!value)
            return Unexpected(value.error());
        layout.settings.offset_x = value->first;
        layout.settings.offset_y = value->second;
    }
    if (auto* spacing = options.get("spacing")) {
        auto value = parse_pair(*spacing, "spacing", ',');
        if (!value)
            return Unexpected(value.error());
        layout.settings.spacing_x = value->first;
        layout.settings.spacing_y = value->second;
    }
    if (auto* remainder = options.get("remainder")) {
        if (*remainder == "keep") {
            layout.settings.remainder = layout::Remainder::Keep;
        } else if (*remainder == "drop") {
            layout.settings.remainder = layout::Remainder::Drop;
        } else if (remainder->rfind("pad:", 0) == 0 && remainder->size() > 4) {
            layout.settings.remainder = layout::Remainder::Pad;
            layout.pad_colour = remainder->substr(4);
        } else {
            return Unexpected(UsageError{"--remainder takes keep, drop or pad:COLOUR"});
        }
    }
    if (auto* name = options.get("name")) {
        // Checked now and not when the names are expanded, so a faulty template is reported before
        // an image is opened or a file written.
        if (auto checked = layout::check_name_template(*name); !checked)
            return Unexpected(UsageError{checked.error().text});
        layout.name_template = *name;
    }
    return layout;
}

// The template of a templates file that --template names, with what could
// not be read of the file as warnings.
Result<SliceLayout, UsageError> read_template_layout(const Options& options, const std::string& path,
                                                     std::vector<std::string>& warnings) {
    for (const char* grid_only : {"offset", "spacing", "remainder", "name"})
        if (options.has(grid_only))
            return Unexpected(
                UsageError{std::string("--") + grid_only + " applies to --grid and --cell, not --template"});
    SliceLayout layout;
    layout.kind = SliceLayout::Kind::Template;
    if (auto* fit = options.get("fit")) {
        auto parsed = templates::parse_fit(*fit);
        if (!parsed)
            return Unexpected(UsageError{"--fit takes skip or clip"});
        layout.fit = *parsed;
    }
    // Three results have to be told apart: a file that cannot be read, one that is not there,
    // which arrives as a success with `missing` set, and one that was read but may still hold no
    // usable template.
    auto file = templates::read_templates_file(path);
    if (!file)
        return Unexpected(UsageError{file.error().text});
    if (file->missing)
        return Unexpected(UsageError{msg::file_not_found(path).error().text});
    const auto& found = file->content.templates;
    // With no template left, the first problem found in the file explains more than "holds no
    // templates", so it is shown when there is one.
    if (found.empty())
        return Unexpected(UsageError{
            path + ": " +
            (file->content.problems.empty() ? std::string("holds no templates") : file->content.problems.front())});
    // Templates that could be read are used in spite of problems elsewhere in the file. If a later
    // check fails, the caller gives up its plan and these warnings with it, and the usage error
    // alone is shown.
    for (const auto& problem : file->content.problems)
        warnings.push_back(path + ": " + problem);
    if (auto* wanted = options.get("template-name")) {
        // The name goes through trimmed_name first and must then match exactly. When several
        // templates share it, find_if takes the first.
        const std::string name = templates::trimmed_name(*wanted);
        auto match = std::find_if(found.begin(), found.end(), [&](const auto& t) { return t.name == name; });
        if (match == found.end())
            return Unexpected(UsageError{path + " holds no template named \"" + name + "\""});
        layout.chosen = *match;
        return layout;
    }
    // Without --template-name the choice must be clear, so a file with several templates is
    // refused and the message lists them, as in: "icons", "tiles".
    if (found.size() != 1) {
        std::string names;
        for (const auto& t : found)
            names += (names.empty() ? "\"" : ", \"") + t.name + "\"";
        return Unexpected(UsageError{path + " holds " + std::to_string(found.size()) +
                                     " templates: choose one with --template-name (" + names + ")"});
    }
    layout.chosen = found.front();
    return layout;
}

// --trim [THRESHOLD[,MARGIN]]: "" is 0,0.
Result<Json, UsageError> parse_trim(const std::string& text) {
    std::uint64_t threshold = 0, margin = 0;
    if (!text.empty()) {
        auto comma = text.find(',');
        // Without a comma, find gives npos and substr(0, npos) is the whole text: "5" means
        // threshold 5, margin 0. "0,2" gives 0 and 2. Once a comma is there both sides are needed,
        // so ",2" and "5," are refused.
        auto first = parse_number(text.substr(0, comma), "trim", slice::kMaxTrimThreshold);
        if (!first)
            return Unexpected(UsageError{"--trim takes THRESHOLD (0-254) and ,MARGIN (0-4096), like 0,2"});
        threshold = *first;
        if (comma != std::string::npos) {
            auto second = parse_number(text.substr(comma + 1), "trim", slice::kMaxTrimMargin);
            if (!second)
                return Unexpected(UsageError{"--trim takes THRESHOLD (0-254) and ,MARGIN (0-4096), like 0,2"});
            margin = *second;
        }
    }
    return Json{{"threshold", threshold}, {"margin", margin}};
}

// Checks the whole slice command line and builds the plan. It runs before the Runner exists, so a
// mistake found here leaves no output behind. Counts and combinations come first, then the layout,
// which may read a file, then the output settings.
Result<SlicePlan, UsageError> parse_slice_options(const Options& options) {
    if (options.files.empty())
        return Unexpected(UsageError{"name at least one FILE"});
    const std::string* out = options.get("out");
    if (!out)
        return Unexpected(UsageError{"--out DIR is required"});
    // has() gives true or false, so the sum is the number of layouts asked for. Besides refusing a
    // mixture, this is what read_grid_layout relies on: when neither rects nor template is given,
    // grid or cell must be.
    int layouts =
        int(options.has("grid")) + int(options.has("cell")) + int(options.has("rects")) + int(options.has("template"));
    if (layouts != 1)
        return Unexpected(UsageError{"give exactly one of --grid, --cell, --rects or --template"});
    for (const char* template_only : {"template-name", "fit"})
        if (options.has(template_only) && !options.has("template"))
            return Unexpected(UsageError{std::string("--") + template_only + " goes with --template"});

    SlicePlan plan;
    plan.out = *out;
    // A lambda lets three readers with different parameters fill one result. It holds `plan` by
    // reference, so the warnings of a templates file land in the plan directly.
    Result<SliceLayout, UsageError> layout = [&]() -> Result<SliceLayout, UsageError> {
        if (auto* rects_path = options.get("rects"))
            return read_rects_layout(options, *rects_path);
        if (auto* template_path = options.get("template"))
            return read_template_layout(options, *template_path, plan.warnings);
        return read_grid_layout(options);
    }();
    if (!layout)
        return Unexpected(layout.error());
    plan.layout = std::move(layout.value());

    Json& base = plan.base;
    base = Json::object();
    std::string format = "png";
    if (auto* format_option = options.get("format")) {
        auto parsed = parse_format(*format_option);
        if (!parsed)
            return Unexpected(parsed.error());
        format = *parsed;
    }
    std::string conflict = "rename";
    if (auto* conflict_option = options.get("conflict")) {
        if (*conflict_option != "overwrite" && *conflict_option != "skip" && *conflict_option != "rename")
            return Unexpected(UsageError{"--conflict takes overwrite, skip or rename"});
        conflict = *conflict_option;
    }
    // The null key leaves --dpi unread here; it is refused a few lines below.
    if (auto error = read_encoder_options(options, base, "defaultQuality", "defaultPngCompression", nullptr))
        return Unexpected(*error);
    if (auto error = read_output_options(options, base))
        return Unexpected(*error);
    // "dpi" stands in slice's list of known options just so that this message is reached;
    // otherwise the user would read "unknown option --dpi".
    if (options.has("dpi"))
        return Unexpected(UsageError{"--dpi is not available for slices"});
    base["defaultFormat"] = format;
    base["conflictStrategy"] = conflict;
    // Only given options add keys: without them each call is the one it always was.
    if (auto* trim = options.get("trim")) {
        auto settings = parse_trim(*trim);
        if (!settings)
            return Unexpected(settings.error());
        base["trim"] = *settings;
    }
    // --css alone is enough to ask for the coordinates too: `file` is then null and the default
    // name is used, as it is for --coordinates without a value.
    if (options.has("coordinates") || options.has("css")) {
        const std::string* file = options.get("coordinates");
        base["coordinates"] = {{"file", file && !file->empty() ? *file : std::string("{name}.json")},
                               {"css", options.has("css")}};
    }
    return plan;
}

// Where each file's slices go: with one FILE straight into DIR, with several
// DIR/NAME each ("-2", "-3", ... added when two files share a name).
std::vector<std::string> slice_folders(const std::vector<std::string>& files, const std::string& out) {
    // Has one entry per file in the same order, so run_slice can use one index for both lists.
    std::vector<std::string> folders;
    std::map<std::string, int> stems;
    for (const auto& file : files) {
        if (files.size() == 1) {
            folders.push_back(out);
            continue;
        }
        std::string stem = stem_of(file);
        if (stem.empty())
            stem = "image";
        // Counts how often a name has come up: "a/icon.png", "b/icon.png" and "c/icon.jpg" give
        // icon, icon-2 and icon-3. The extension plays no part, because the folder name does not
        // show it.
        int seen = ++stems[stem];
        folders.push_back(
            path_to_utf8(path_from_utf8(out) / path_from_utf8(seen == 1 ? stem : stem + "-" + std::to_string(seen))));
    }
    return folders;
}

// The slices of one file; the failure is the text to print for it.
Runner::Outcome slices_for(const SliceLayout& layout, Runner& runner, const std::string& file) {
    // Fixed rectangles need no image size, so the file is not opened here; one that cannot be read
    // shows up in the export instead. The array is copied, because the caller moves the reply away
    // and the next file needs it again.
    if (layout.kind == SliceLayout::Kind::Rects)
        return {true, layout.rects};
    NullEventSink quiet;
    Json info_args = Json::object();
    info_args["path"] = file;
    // The grid and the template both depend on the image's size. If the file cannot be opened, the
    // outcome already holds the text to print and is returned unchanged.
    auto info = runner.call("open_image", info_args, quiet);
    if (!info.ok)
        return info;
    const std::uint32_t width = info.reply.value("width", 0u), height = info.reply.value("height", 0u);
    const std::string stem = stem_of(file);
    Json slices = Json::array();
    if (layout.kind == SliceLayout::Kind::Template) {
        auto items = templates::evaluate_template(layout.chosen, width, height, stem, layout.fit);
        if (!items)
            return {false, Json(items.error().text)};
        for (const auto& item : *items)
            slices.push_back(templates::to_json(item));
        return {true, std::move(slices)};
    }
    // Worked out per file, so one command line can give a different number of slices for each
    // image, for example with --cell on images of different sizes.
    auto cells = layout::generate_grid(width, height, layout.settings);
    if (!cells)
        return {false, Json(cells.error().text)};
    for (std::size_t i = 0; i < cells->size(); ++i) {
        const auto& cell = (*cells)[i];
        Json slice = Json::object();
        // {index} starts at 1, hence i + 1, and counts the cells in the order generate_grid
        // returns them.
        slice["name"] = layout::expand_name(layout.name_template, stem, i + 1, cell);
        slice["rect"] = {{"x", cell.x}, {"y", cell.y}, {"width", cell.width}, {"height", cell.height}};
        slice["enabled"] = true;
        // The colour goes along only with cells marked as padded; the others are sent without the
        // key.
        if (cell.padded && layout.pad_colour)
            slice["padColor"] = *layout.pad_colour;
        slices.push_back(std::move(slice));
    }
    return {true, std::move(slices)};
}

// One file's export_slices arguments, keys in the order the verb always sent them.
Json slice_args(const SlicePlan& plan, const std::string& file, const std::string& folder, Json slices) {
    Json args = Json::object();
    // Copies the encoder and output options first. The four keys left out follow below in their
    // fixed places.
    for (const auto& [key, value] : plan.base.items())
        if (key != "defaultFormat" && key != "conflictStrategy" && key != "trim" && key != "coordinates")
            args[key] = value;
    args["sourcePath"] = file;
    args["outputDir"] = folder;
    args["slices"] = std::move(slices);
    // These two can be read without a test, because parse_slice_options sets both, with "png" and
    // "rename" when no option is given. trim and coordinates may be absent and are looked for
    // first.
    args["defaultFormat"] = plan.base["defaultFormat"];
    args["conflictStrategy"] = plan.base["conflictStrategy"];
    for (const char* key : {"trim", "coordinates"})
        if (plan.base.contains(key))
            args[key] = plan.base[key];
    return args;
}

// Prints one file's outcome; true when all of it succeeded.
bool print_slice_outcome(const Options& options, const std::string& file, const std::string& folder,
                         const Runner::Outcome& outcome, const std::string& cancelled_text) {
    if (options.json) {
        print_json_line(file, outcome);
        // A call that succeeds can still report slices that failed, so `ok` alone is not enough
        // for the exit status. Here slices left out after a stop count as failures too, since they
        // stand in the same list.
        return outcome.ok && outcome.reply.value("failedCount", 0ull) == 0 && outcome.reply.contains("failures") &&
               outcome.reply["failures"].size() == 0;
    }
    if (!outcome.ok) {
        std::cout << file << ": " << failure_text(outcome.reply) << '\n';
        return false;
    }
    const Json& r = outcome.reply;
    std::uint64_t failed = r.value("failedCount", 0ull);
    std::cout << file << ": " << r.value("successCount", 0ull) << " written, " << r.value("skippedCount", 0ull)
              << " skipped, " << failed << " failed, " << human_size(r.value("totalSize", 0ull)) << " -> " << folder
              << '\n';
    // Slices not started after a stop are told in one line, not one
    // line each: a stopped batch of thousands would bury the real failures.
    std::uint64_t not_started = 0;
    bool other_failures = false;
    if (r.contains("failures"))
        for (const Json& failure : r["failures"]) {
            std::string error = failure.value("error", std::string());
            // The reply carries no code for a cancelled slice, so it is recognised by its text.
            // The caller takes that text from msg::slice_cancelled; a copy written out here would
            // stop matching when the message is reworded.
            if (error == cancelled_text) {
                ++not_started;
                continue;
            }
            other_failures = true;
            std::cout << "  " << failure.value("fileName", std::string()) << ": " << error << '\n';
        }
    if (not_started > 0)
        std::cout << "  " << not_started << " not started: " << cancelled_text << '\n';
    for (const char* key : {"coordinatesFile", "cssFile"})
        if (r.contains(key) && r[key].is_string())
            std::cout << "  " << (std::string_view(key) == "cssFile" ? "css" : "coordinates") << ": "
                      << r[key].get<std::string>() << '\n';
    // All three are needed: whether the failed count includes slices not started is left open
    // here, and a listed failure counts even if the number says 0.
    return failed == 0 && not_started == 0 && !other_failures;
}

// Exports the files one after another. For each it works out the slices, builds the arguments,
// runs the export with signals caught, and prints the outcome. A file that fails does not end the
// batch, but a signal does.
int run_slice(const Options& options) {
    const std::string verb = "slice";
    auto plan = parse_slice_options(options);
    if (!plan)
        return usage(verb, plan.error().text);
    for (const auto& warning : plan->warnings)
        std::cerr << "vantilo-cli " << verb << ": " << warning << '\n';
    const std::vector<std::string> folders = slice_folders(options.files, plan->out);

    Runner runner;
    // The bar is meant for a person watching. It is left out when standard error goes to a file or
    // pipe, and with --json.
    bool terminal = stderr_is_terminal() && !options.json;
    bool all_ok = true;
    // One token for the whole batch. It is not put back after a request, which is right because no
    // export starts once a stop was seen.
    CancelToken cancel;
    // 0 while no signal has come. It is kept here because each new StopSignals sets the received
    // signal back to 0.
    int stopped_by = 0;
    const std::string cancelled_text = msg::slice_cancelled().error().text;
    for (std::size_t f = 0; f < options.files.size(); ++f) {
        const std::string& file = options.files[f];
        if (stopped_by != 0) {
            // Stopped: the files after the one being exported are not started.
            all_ok = false;
            // Files not started still get a line each, so the --json output has one line per input
            // even after a stop.
            if (options.json)
                print_json_line(file, Runner::Outcome{false, Json(cancelled_text)});
            else
                std::cout << file << ": " << cancelled_text << '\n';
            continue;
        }
        Runner::Outcome slices = slices_for(plan->layout, runner, file);
        if (!slices.ok) {
            all_ok = false;
            if (options.json)
                print_json_line(file, slices);
            else
                std::cout << file << ": " << failure_text(slices.reply) << '\n';
            continue;
        }
        // Moves the slices into the arguments, so slices.reply must not be used after this.
        Json args = slice_args(*plan, file, folders[f], std::move(slices.reply));
        ProgressBar bar(terminal);
        Runner::Outcome outcome;
        {
            // Only the export stops part way; reading and measuring a file
            // are ended by a signal the usual way.
            StopSignals signals(cancel);
            outcome = runner.call("export_slices", args, bar, &cancel);
            // Read while the scope is still open, so it covers the export just run. The closing
            // brace then restores the former signal actions before anything is printed or the next
            // file is opened.
            stopped_by = StopSignals::received();
        }
        // Must come before the summary, which would otherwise be printed on the same terminal line
        // as the bar.
        bar.finish();
        // The print call stands on the left of && because the right side is skipped once the left
        // is false; the other way round, files after a first failure would not be reported.
        all_ok = print_slice_outcome(options, file, folders[f], outcome, cancelled_text) && all_ok;
    }
    // The signal goes before success and failure: with SIGINT the status is 130 even if the export
    // still finished everything.
    if (stopped_by != 0)
        return exit_status_for_signal(stopped_by);
    return all_ok ? kExitSuccess : kExitFailed;
}

// crop and resize: one export_image call.
int run_single_export(const std::string& verb, const Options& options) {
    if (options.files.size() != 1)
        return usage(verb, "name exactly one FILE");
    const std::string* out = options.get("out");
    if (!out)
        return usage(verb, "--out PATH is required");
    std::string format;
    // --format wins over the extension, so "--out data.bin --format png" works; the extension is
    // consulted only when the option is missing, and one of the two must name a format.
    if (auto* format_option = options.get("format")) {
        auto parsed = parse_format(*format_option);
        if (!parsed)
            return usage(verb, parsed.error().text);
        format = *parsed;
    } else if (auto from_path = format_from_path(*out)) {
        format = *from_path;
    } else {
        return usage(verb, "give --format, or an output PATH whose extension names a format");
    }

    Json config = Json::object();
    config["sourcePath"] = options.files[0];
    config["format"] = format;
    config["outputPath"] = *out;
    if (auto error = read_encoder_options(options, config, "quality", "pngCompression", "dpi"))
        return usage(verb, error->text);
    if (auto error = read_output_options(options, config))
        return usage(verb, error->text);

    if (verb == "crop") {
        const std::string* rect = options.get("rect");
        if (!rect)
            return usage(verb, "--rect X,Y,W,H is required");
        std::vector<std::uint32_t> numbers;
        std::size_t start = 0;
        // <= and not <, so that a comma at the end is noticed: for "1,2,3," the start then equals
        // the length, the last part is empty and parse_number refuses it. "100,50,800,600" gives
        // four parts, and the loop leaves by the break after the last.
        while (start <= rect->size()) {
            auto comma = rect->find(',', start);
            std::string part = rect->substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            auto value = parse_number(part, "rect", UINT32_MAX);
            if (!value)
                return usage(verb, "--rect takes X,Y,W,H as four whole numbers");
            numbers.push_back(std::uint32_t(*value));
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
        // Only the size must be above 0. X and Y may be 0 or lie beyond the image, whose size is
        // not known here.
        if (numbers.size() != 4 || numbers[2] == 0 || numbers[3] == 0)
            return usage(verb, "--rect takes X,Y,W,H with a width and height of at least 1");
        config["crop"] = {{"x", numbers[0]}, {"y", numbers[1]}, {"width", numbers[2]}, {"height", numbers[3]}};
    } else {
        int modes = 0;
        std::string mode;
        double value = 0;
        // Goes through all four without stopping at the first one found, so that `modes` shows
        // whether more than one was given. With exactly one, mode and value belong to that one;
        // the option's name is also the mode's name in the command.
        for (const char* candidate : {"width", "height", "percent", "longest"}) {
            if (auto* text = options.get(candidate)) {
                ++modes;
                mode = candidate;
                auto parsed = parse_decimal(*text, candidate);
                // parse_decimal allows 0, which makes no sense as a target size, so it is refused
                // here.
                if (!parsed || *parsed <= 0)
                    return usage(verb, std::string("--") + candidate + " takes a number above 0");
                value = *parsed;
            }
        }
        if (modes != 1)
            return usage(verb, "give exactly one of --width, --height, --percent or --longest");
        std::string filter = "lanczos3";
        if (auto* filter_option = options.get("filter")) {
            if (*filter_option != "nearest" && *filter_option != "triangle" && *filter_option != "catmull-rom" &&
                *filter_option != "lanczos3")
                return usage(verb, "--filter takes nearest, triangle, catmull-rom or lanczos3");
            filter = *filter_option;
        }
        config["resize"] = {
            {"resizeEnabled", true}, {"resizeMode", mode}, {"resizeValue", value}, {"resizeFilter", filter}};
    }

    Runner runner;
    NullEventSink events;
    Json args = Json::object();
    args["config"] = std::move(config);
    auto outcome = runner.call("export_image", args, events);
    if (options.json) {
        print_json_line(options.files[0], outcome);
    } else if (outcome.ok) {
        const Json& r = outcome.reply;
        std::cout << options.files[0] << " -> " << r.value("path", std::string()) << ": " << r.value("width", 0u)
                  << " x " << r.value("height", 0u) << ", " << human_size(r.value("fileSize", 0ull)) << '\n';
    } else {
        std::cout << options.files[0] << ": " << failure_text(outcome.reply) << '\n';
    }
    return outcome.ok ? kExitSuccess : kExitFailed;
}

int run_convert(const Options& options) {
    const std::string verb = "convert";
    if (options.files.empty())
        return usage(verb, "name at least one FILE");
    const std::string* out = options.get("out");
    if (!out)
        return usage(verb, "--out DIR is required");
    const std::string* format_option = options.get("format");
    if (!format_option)
        return usage(verb, "--format is required");
    auto format = parse_format(*format_option);
    if (!format)
        return usage(verb, format.error().text);
    Json base = Json::object();
    base["format"] = *format;
    if (auto error = read_encoder_options(options, base, "quality", "pngCompression", "dpi"))
        return usage(verb, error->text);
    if (auto error = read_output_options(options, base))
        return usage(verb, error->text);

    std::error_code error;
    // Done after the options are checked, so a usage error leaves no folder behind. A folder that
    // already exists is no error. A failure here concerns the disk and not the command line, hence
    // status 1 and no pointer to --help.
    std::filesystem::create_directories(path_from_utf8(*out), error);
    if (error) {
        std::cerr << "vantilo-cli convert: cannot create " << *out << ": " << error.message() << '\n';
        return kExitFailed;
    }

    Runner runner;
    NullEventSink events;
    bool all_ok = true;
    std::map<std::string, int> names;
    for (const auto& file : options.files) {
        std::string stem = stem_of(file);
        if (stem.empty())
            stem = "image";
        // Inputs that differ only in folder or extension would get the same output name. "a.bmp"
        // and "x/a.tiff" converted to png become a.png and a-2.png.
        int seen = ++names[stem];
        std::string name = (seen == 1 ? stem : stem + "-" + std::to_string(seen)) + "." + extension_for(*format);
        // A fresh copy per file, because the config is moved into the arguments below and the
        // shared options are needed again for the next file.
        Json config = base;
        config["sourcePath"] = file;
        config["outputPath"] = path_to_utf8(path_from_utf8(*out) / path_from_utf8(name));
        Json args = Json::object();
        args["config"] = std::move(config);
        auto outcome = runner.call("export_image", args, events);
        all_ok = all_ok && outcome.ok;
        if (options.json) {
            print_json_line(file, outcome);
        } else if (outcome.ok) {
            std::cout << file << " -> " << outcome.reply.value("path", std::string()) << ", "
                      << human_size(outcome.reply.value("fileSize", 0ull)) << '\n';
        } else {
            std::cout << file << ": " << failure_text(outcome.reply) << '\n';
        }
    }
    return all_ok ? kExitSuccess : kExitFailed;
}

}  // namespace

// Runs the verb in argv[1] and returns its exit status, or nothing when the word is not one of
// these verbs, which leaves it to the caller. argc must be at least 2, since argv[1] is read
// without a check.
std::optional<int> run_verb(int argc, char** argv) {
    // Must be declared before kVerbs: the lambda below reads it while kVerbs is being built. Both
    // are static, so they are built once, on the first call.
    static const std::set<std::string> kOutputOptions = {"webp-lossy", "jpeg-chroma", "progressive",
                                                         "palette",    "keep-icc",    "keep-exif"};
    auto with_output_options = [](std::set<std::string> names) {
        names.insert(kOutputOptions.begin(), kOutputOptions.end());
        return names;
    };
    // The options each verb accepts; parse_options refuses the rest. A name listed here but read
    // by no function would be accepted without effect, so the two must be changed together.
    static const std::map<std::string, std::set<std::string>> kVerbs = {
        {"info", {}},
        {"slice", with_output_options({"out", "grid", "cell", "rects", "offset", "spacing", "remainder", "format",
                                       "quality", "png-compression", "name", "conflict", "dpi", "template",
                                       "template-name", "fit", "coordinates", "css", "trim"})},
        {"crop", with_output_options({"rect", "out", "format", "quality", "dpi", "png-compression"})},
        {"resize", with_output_options({"width", "height", "percent", "longest", "filter", "out", "format", "quality",
                                        "dpi", "png-compression"})},
        {"convert", with_output_options({"format", "quality", "png-compression", "dpi", "out"})},
    };
    std::string verb = argv[1];
    auto found = kVerbs.find(verb);
    if (found == kVerbs.end())
        return std::nullopt;
    // Comes before the test for help, so a line with --help and a mistake in it reports the
    // mistake.
    auto options = parse_options(argc, argv, found->second);
    if (!options)
        return usage(verb, options.error().text);
    // Tested before the verb runs, so --help works without the FILEs and options the verb would
    // otherwise require.
    if (options->help) {
        std::cout << kVerbsUsage;
        return kExitSuccess;
    }
    if (verb == "info")
        return run_info(*options);
    if (verb == "slice")
        return run_slice(*options);
    if (verb == "convert")
        return run_convert(*options);
    // Crop and resize are what is left. A new verb in kVerbs needs its own test above this line,
    // or it would be run as a resize.
    return run_single_export(verb, *options);
}

std::string verbs_usage() { return std::string(kVerbsUsage); }

}  // namespace vantilo::cli
