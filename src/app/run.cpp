#include "app/run.h"

#include <pthread.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/dispatcher.h"
#include "commands/command_table.h"
#include "common/app_state.h"
#include "common/fatal.h"
#include "common/platform.h"
#include "shell/launch_arguments.h"
#include "shell/shell.h"

namespace vantilo {

namespace {

constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

// The program's arguments after its own name, read from /proc because the
// entry point passes nothing on.
std::vector<std::string> program_arguments() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    std::size_t start = all.find('\0');  // skip the program's own name
    // For "app\0a.png\0" start is 3 and end is 9, so 9 - 3 - 1 = 5 characters, "a.png", are taken;
    // then start + 1 equals the size, 10, and the loop stops. Empty arguments are kept, and an
    // unreadable file gives an empty list.
    while (start != std::string::npos && start + 1 < all.size()) {
        std::size_t end = all.find('\0', start + 1);
        arguments.push_back(all.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1));
        start = end;
    }
    return arguments;
}

std::string start_folder() {
    std::error_code error;
    auto folder = std::filesystem::current_path(error);
    return error ? std::string() : folder.string();
}

// Passed between the two threads without a lock: the flag is set before pthread_create and the
// result read only after pthread_join. That join also keeps the job, a local of the caller, alive
// while the worker uses it.
struct ContextJob {
    bool automation = false;
    std::optional<Result<shell::Context>> context;
};

// Builds the application context on a worker thread with an 8 MiB stack and
// waits for it.
shell::Context generate_context_on_worker(bool automation) {
    ContextJob job;
    job.automation = automation;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0 || pthread_attr_setstacksize(&attributes, kContextStackSize) != 0)
        fatal("unable to create thread with 8MiB stack");
    pthread_t thread;
    int created = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
            auto* job = static_cast<ContextJob*>(data);
            job->context.emplace(shell::generate_context(job->automation));
            return nullptr;
        },
        &job);
    // A started thread no longer needs the attributes, so they are released before the outcome is
    // checked.
    pthread_attr_destroy(&attributes);
    if (created != 0)
        fatal("unable to create thread with 8MiB stack");
    if (pthread_join(thread, nullptr) != 0)
        fatal("unable to join the context thread");
    if (!job.context || !job.context->has_value())
        fatal("error while generating the application context: " +
              (job.context ? job.context->error().text : std::string("no result")));
    return std::move(job.context->value());
}

}  // namespace

void run() {
    // The window holds one large picture after another for as long as it
    // runs: what one of them took should go when it is closed.
    platform::return_freed_memory_promptly();
    shell::Builder builder;
    builder.register_dialogs();
    builder.register_opener();
    builder.manage(AppState::create());
    builder.dispatcher(Dispatcher(command_table()));

    shell::LaunchArguments launch = shell::read_launch_arguments(program_arguments(), start_folder());
    builder.launch_files(std::move(launch.files));

    shell::Context context = generate_context_on_worker(launch.automation);

    auto shell = builder.build(std::move(context));
    if (!shell)
        fatal("error while building the application: " + shell.error().text);
    auto outcome = shell.value()->run();
    if (!outcome)
        fatal("error while running the application: " + outcome.error().text);
    // Lets a command that is still running finish before the process ends.
    shell.value().reset();
    std::exit(0);
}

}  // namespace vantilo
