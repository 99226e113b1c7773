// SIGINT and SIGTERM during an export in vantilo-cli: the batch stops, the
// slices already written stay whole, the summary is printed as usual and the
// exit status tells which signal stopped it; a second signal ends the program.
//
// Standard error is a pseudo-terminal, as for a person at a terminal (the
// slice verb draws its progress only there). The test stops reading it after
// the first progress, so the program blocks on its terminal long before the
// last slice: the signal always arrives while the batch still runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bridge/json.h"
#include "imaging/convert.h"
#include "imaging/image.h"
#include "imaging/load.h"
#include "imaging/region.h"
#include "support/images.h"
#include "support/temp_dir.h"

namespace vantilo {
namespace {

namespace fs = std::filesystem;
using testing_support::encode_png;
using testing_support::sample_image;
using testing_support::TempDir;
using testing_support::write_file;

constexpr std::uint32_t kSide = 200;  // of the source; cut into 2 x 2 cells
constexpr std::uint32_t kCell = 2;
constexpr std::uint32_t kPerRow = kSide / kCell;
constexpr std::size_t kSlices = std::size_t(kPerRow) * kPerRow;

// A running vantilo-cli: standard error on a pseudo-terminal, standard
// output into a pipe, SIGINT and SIGTERM at their default action whatever
// the test runner ignores.
class Child {
public:
    Child(const std::vector<std::string>& argv, const fs::path& input, int out_fd) {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
            return;
        ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
        int terminal = ::open(::ptsname(m_master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (terminal < 0)
            return;

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
        posix_spawn_file_actions_adddup2(&actions, terminal, 2);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGTERM);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        std::vector<char*> args;
        for (const auto& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        if (::posix_spawn(&m_pid, args[0], &actions, &attributes, args.data(), environ) != 0)
            m_pid = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        ::close(terminal);
    }

    ~Child() {
        if (m_master >= 0)
            ::close(m_master);
    }

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }

    // Reads the terminal until `marker` has been shown; false when the
    // program ended first.
    bool wait_for_terminal(const std::string& marker) {
        char buffer[4096];
        while (m_terminal.find(marker) == std::string::npos) {
            ssize_t got = ::read(m_master, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            m_terminal.append(buffer, std::size_t(got));
        }
        return true;
    }

    // True while the program has a handler of its own for `signal`
    // (/proc/PID/status, "SigCgt": a hexadecimal mask, bit n - 1 for signal n).
    bool catches(int signal) const {
        std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("SigCgt:", 0) == 0)
                return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1) & 1) != 0;
        return false;
    }

    // Reads the terminal and `out_fd` until both are closed, then waits for
    // the program; returns its wait status.
    int finish(int out_fd, std::string& out) {
        // A terminal whose last writer has gone reads as an error (EIO).
        pollfd fds[2] = {{m_master, POLLIN, 0}, {out_fd, POLLIN, 0}};
        std::string* sinks[2] = {&m_terminal, &out};
        char buffer[65536];
        while (fds[0].fd >= 0 || fds[1].fd >= 0) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            for (int n = 0; n < 2; ++n) {
                if (fds[n].fd < 0 || (fds[n].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                    continue;
                ssize_t got = ::read(fds[n].fd, buffer, sizeof buffer);
                if (got > 0)
                    sinks[n]->append(buffer, std::size_t(got));
                else if (got == 0 || errno != EINTR)
                    fds[n].fd = -1;  // poll leaves negative descriptors alone
            }
        }
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        return status;
    }

private:
    int m_master = -1;
    pid_t m_pid = -1;
    std::string m_terminal;
};

struct StopCase {
    const char* name;
    bool verb;  // the slice verb, or invoke export_slices
    int signal;
    int exit_status;
};

const StopCase kStopCases[] = {
    {"slice_verb_sigint", true, SIGINT, 130},
    {"slice_verb_sigterm", true, SIGTERM, 143},
    {"invoke_sigint", false, SIGINT, 130},
    {"invoke_sigterm", false, SIGTERM, 143},
};

class StopSignal : public testing::TestWithParam<StopCase> {
protected:
    void SetUp() override {
        fs::copy_file(VANTILO_CLI_PATH, m_cli);
        m_source_image = sample_image(PixelLayout::Rgba8, kSide, kSide);
        write_file(m_source, encode_png(m_source_image));
        // invoke reads its arguments from standard input: the slices of
        // 10,000 cells are longer than one command-line argument may be.
        Json slices = Json::array();
        for (std::size_t n = 0; n < kSlices; ++n)
            slices.push_back(Json{{"name", "s" + std::to_string(n)},
                                  {"rect", {n % kPerRow * kCell, n / kPerRow * kCell, kCell, kCell}},
                                  {"enabled", true}});
        Json args = Json{{"sourcePath", m_source.string()},
                         {"outputDir", m_out.string()},
                         {"slices", std::move(slices)},
                         {"defaultFormat", "png"},
                         {"conflictStrategy", "rename"}};
        write_file(m_args, to_compact_text(args));
    }

    std::vector<std::string> argv(bool verb) const {
        if (verb)
            return {m_cli.string(), "slice", m_source.string(), "--cell", "2x2", "--out", m_out.string()};
        return {m_cli.string(), "invoke", "export_slices"};
    }

    static std::string first_progress(bool verb) {
        return verb ? "1/" + std::to_string(kSlices) + " " : "\"current\":1,";
    }

    // The file the slice at `position` writes.
    static std::string file_name(bool verb, std::size_t position) {
        if (!verb)
            return "s" + std::to_string(position) + ".png";
        return "source_" + std::to_string(position / kPerRow + 1) + "_" + std::to_string(position % kPerRow + 1) +
               ".png";
    }

    TempDir m_dir;
    fs::path m_cli = m_dir / "vantilo-cli";
    fs::path m_source = m_dir / "source.png";
    fs::path m_args = m_dir / "args.json";
    fs::path m_out = m_dir / "out";
    DecodedImage m_source_image;
};

TEST_P(StopSignal, StopsTheBatchAndPrintsTheSummary) {
    const StopCase& c = GetParam();
    int out_pipe[2];
    ASSERT_EQ(::pipe2(out_pipe, O_CLOEXEC), 0);
    Child child(argv(c.verb), m_args, out_pipe[1]);
    ::close(out_pipe[1]);
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.wait_for_terminal(first_progress(c.verb)));
    ASSERT_EQ(::kill(child.pid(), c.signal), 0);
    std::string out;
    int status = child.finish(out_pipe[0], out);
    ::close(out_pipe[0]);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), c.exit_status);

    std::size_t written = 0;
    std::size_t failed = 0;
    if (c.verb) {
        std::smatch match;
        const std::regex summary(
            R"(^(.*): (\d+) written, 0 skipped, (\d+) failed, .+ -> (.*)\n  (\d+) not started: 已取消\n$)");
        ASSERT_TRUE(std::regex_match(out, match, summary)) << out;
        EXPECT_EQ(match[1].str(), m_source.string());
        written = std::stoul(match[2].str());
        failed = std::stoul(match[3].str());
        EXPECT_EQ(match[4].str(), m_out.string());
        EXPECT_EQ(std::stoul(match[5].str()), failed);
    } else {
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.back(), '\n');
        auto reply = parse_json(out);
        ASSERT_TRUE(reply) << out.substr(0, 200);
        written = reply->value("successCount", std::size_t(0));
        failed = reply->value("failedCount", std::size_t(0));
        EXPECT_EQ(reply->value("skippedCount", 1), 0);
        const Json& failures = (*reply)["failures"];
        ASSERT_EQ(failures.size(), failed);
        for (std::size_t n = 0; n < failures.size(); ++n) {
            const std::size_t position = written + n;
            ASSERT_EQ(to_compact_text(failures[n]),
                      to_compact_text(
                          Json{{"index", position}, {"fileName", file_name(false, position)}, {"error", "已取消"}}));
        }
    }
    EXPECT_EQ(written + failed, kSlices);
    EXPECT_GT(failed, 0u);

    // Exactly the first slices, each whole; nothing half written beside them.
    std::set<std::string> expected;
    for (std::size_t position = 0; position < written; ++position)
        expected.insert(file_name(c.verb, position));
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(m_out))
        found.insert(entry.path().filename().string());
    ASSERT_EQ(found, expected);
    for (std::size_t position = 0; position < written; ++position) {
        auto image = load_image_file((m_out / file_name(c.verb, position)).string());
        ASSERT_TRUE(image.has_value()) << file_name(c.verb, position) << ": " << image.error().text;
        DecodedImage actual = to_rgba8(image.value());
        DecodedImage cell =
            copy_region_rgba8(m_source_image, CropRect{std::uint32_t(position % kPerRow * kCell),
                                                       std::uint32_t(position / kPerRow * kCell), kCell, kCell});
        ASSERT_EQ(actual.width, kCell);
        ASSERT_EQ(actual.height, kCell);
        ASSERT_TRUE(std::equal(actual.u8().begin(), actual.u8().end(), cell.u8().begin()))
            << file_name(c.verb, position);
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal, testing::ValuesIn(kStopCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The second Ctrl-C is not caught. Standard output is a pipe filled to the
// brim before the program starts, so the program cannot write its summary
// and end on its own until the test reads it: the second signal always finds
// it running.
TEST_F(StopSignal, ASecondSignalEndsTheProgramAtOnce) {
    int out_pipe[2];
    ASSERT_EQ(::pipe2(out_pipe, O_CLOEXEC), 0);
    const int capacity = ::fcntl(out_pipe[1], F_SETPIPE_SZ, 4096);
    ASSERT_GT(capacity, 0);
    ASSERT_EQ(::write(out_pipe[1], std::string(std::size_t(capacity), 'x').data(), std::size_t(capacity)), capacity);
    Child child(argv(true), m_args, out_pipe[1]);
    ::close(out_pipe[1]);
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.wait_for_terminal(first_progress(true)));
    ASSERT_TRUE(child.catches(SIGINT));

    ASSERT_EQ(::kill(child.pid(), SIGINT), 0);
    // The handler gives SIGINT back to the default action as it runs.
    while (child.catches(SIGINT))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(::kill(child.pid(), SIGINT), 0);

    std::string out;
    int status = child.finish(out_pipe[0], out);
    ::close(out_pipe[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_EQ(out, std::string(std::size_t(capacity), 'x')) << "no summary after the second signal";
}

}  // namespace
}  // namespace vantilo
