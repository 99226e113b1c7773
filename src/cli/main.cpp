// vantilo-cli: runs the program's commands from a terminal.
//
//   vantilo-cli invoke COMMAND [ARGS]
//
// The contract (stdout line, exit status, events on stderr) is described in
// kUsage below and in README.md; scripts rely on it.

#include <cstdio>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/dispatcher.h"
#include "bridge/events.h"
#include "bridge/json.h"
#include "cli/stop_signals.h"
#include "cli/verbs.h"
#include "commands/command_table.h"
#include "common/app_state.h"
#include "common/cancel.h"
#include "common/platform.h"

namespace {

// An unknown name has its own status because its stdout line is a JSON string, just like that of a
// failed command.
constexpr int kExitSuccess = 0;
constexpr int kExitCommandFailed = 1;
constexpr int kExitUnknownCommand = 2;
constexpr int kExitUsage = 64;

constexpr std::string_view kUsage = R"(Usage: vantilo-cli invoke COMMAND [ARGS]
       vantilo-cli --help

Runs one of Vantilo's commands, exactly as the desktop window's interface would.

  COMMAND  one of: open_image, read_image_bytes, crop_image, export_image,
           resize_image, export_slices, load_config, save_config
           (matched exactly, case-sensitive)
  ARGS     the JSON argument object, as one argument. Absent or "-": read
           from standard input; empty input means {}.

Output:
  stdout   exactly one line: on success the reply as compact JSON; on failure
           the failure text written as a JSON string.
  stderr   one line per event sent during the call, as compact JSON:
           {"event":"slice-export-progress","payload":{...}}

Exit status:
  0   the command succeeded
  1   the command failed (stdout holds its failure text)
  2   the command name is not recognised (stdout holds "Command NAME not found")
  64  usage error, or ARGS is not valid JSON or not a JSON object
      (a message on stderr, nothing on stdout)
  130 export_slices was stopped by SIGINT (Ctrl-C), 143 by SIGTERM: the
      slices already written stay, no further slice is started, and stdout
      holds the summary as usual, every slice not started a failure "已取消".
      A second signal ends the program at once.

Application data (config.json, the working folder) lives in "app_data" beside
the vantilo-cli executable when that folder can be written, as it does for the
desktop program; otherwise config.json is kept in $XDG_CONFIG_HOME/vantilo
(~/.config/vantilo) and the working folder is $XDG_CACHE_HOME/vantilo/temp
(~/.cache/vantilo/temp).
)";

class StderrEventSink final : public vantilo::EventSink {
public:
    // The event name is escaped through Json, while the payload is already JSON text and goes in
    // unchanged. The line is written in one call and flushed, so whoever reads stderr can follow
    // progress during the call.
    void emit(std::string_view event, const std::string& payload_json) override {
        std::string line =
            "{\"event\":" + vantilo::to_compact_text(vantilo::Json(event)) + ",\"payload\":" + payload_json + "}\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
};

int usage_error(std::string_view message) {
    std::cerr << "vantilo-cli: " << message << "\n(see vantilo-cli --help)\n";
    return kExitUsage;
}

// Arguments are checked before the name is looked up, so bad JSON with an unknown command exits
// with 64, not 2. Both checks also come before the application state is created.
int invoke(std::string_view command, const char* args_argument) {
    std::string args_text;
    if (args_argument == nullptr || std::string_view(args_argument) == "-") {
        // Reads to end of input, so at a terminal it waits until the user closes the input.
        args_text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        // Only blank standard input becomes {}; an empty ARGS argument goes to the parser as it is
        // and is a usage error.
        if (args_text.find_first_not_of(" \t\r\n") == std::string::npos)
            args_text = "{}";
    } else {
        args_text = args_argument;
    }
    auto args = vantilo::parse_json(args_text);
    if (!args)
        return usage_error("ARGS is not valid JSON: " + args.error().text);
    if (!args->is_object())
        return usage_error("ARGS must be a JSON object");

    vantilo::AppState state = vantilo::AppState::create();
    StderrEventSink events;
    vantilo::Dispatcher dispatcher(vantilo::command_table());
    // Declared outside the block below so that it outlives `signals`, which is given it. The same
    // token goes to the command through the call context, which is how a signal reaches a running
    // export.
    vantilo::CancelToken cancel;
    int stopped_by = 0;
    std::optional<vantilo::Reply> reply;
    {
        // Only an export can stop part way and still give its summary; any
        // other command is ended by a signal the usual way.
        std::optional<vantilo::cli::StopSignals> signals;
        if (command == "export_slices")
            signals.emplace(cancel);
        reply = dispatcher.dispatch(command, args.value(), vantilo::CallContext{state, events, &cancel});
        if (signals)
            stopped_by = vantilo::cli::StopSignals::received();
    }
    // Empty only when no table entry has this name; a command that ran and failed still has a
    // reply.
    if (!reply) {
        std::cout << vantilo::to_compact_text(vantilo::Json(vantilo::command_not_found_text(command))) << '\n';
        return kExitUnknownCommand;
    }
    std::cout << reply->json << '\n';
    // Checked after the reply is printed, so a stopped export still delivers its summary, and
    // before the success flag, so the signal decides the status even if the reply counts as a
    // success.
    if (stopped_by != 0)
        return vantilo::cli::exit_status_for_signal(stopped_by);
    return reply->success ? kExitSuccess : kExitCommandFailed;
}

}  // namespace

int main(int argc, char** argv) {
    // One command, then the process ends: the heap may keep what it frees.
    vantilo::platform::keep_freed_memory_for_reuse();
    // UTF-8 arguments on every system, and standard streams that pass bytes through.
    vantilo::platform::ProgramArguments arguments(argc, argv);
    // From here on the converted arguments replace the raw ones. `arguments` stays in scope until
    // main returns because argv now comes from it.
    argc = arguments.argc();
    argv = arguments.argv();
    if (argc >= 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        // Creates the application state just to show which data folders this installation uses.
        std::cout << kUsage << "Data: " << vantilo::describe_data_folders(vantilo::AppState::create()) << "\n"
                  << vantilo::cli::verbs_usage();
        return kExitSuccess;
    }
    if (argc >= 2 && std::string_view(argv[1]) == "invoke") {
        // argc counts the program name and the verb: `invoke load_config` makes 3, and with ARGS
        // 4. JSON left unquoted in the shell may split at its spaces into more arguments and is
        // refused here.
        if (argc < 3 || argc > 4)
            return usage_error("invoke takes COMMAND and at most one ARGS argument");
        return invoke(argv[2], argc == 4 ? argv[3] : nullptr);
    }
    if (argc >= 2) {
        // An empty result means the verb isn't known; otherwise the value is the exit status.
        // `invoke` and the help options never get this far.
        if (auto status = vantilo::cli::run_verb(argc, argv))
            return *status;
        return usage_error("unknown verb '" + std::string(argv[1]) + "'");
    }
    return usage_error("missing verb");
}
