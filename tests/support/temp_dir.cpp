/*
 * Gives tests a folder of their own, whole-file reads and writes, and a way to run a program over
 * pipes. A run goes through fixed stages: create the pipes, spawn the child with their ends as its
 * standard streams, close the parent's copies, serve the pipes from one poll loop until both
 * outputs end, then reap the child. Clean-up of the folder ignores errors, since it happens in a
 * destructor.
 */
#include "support/temp_dir.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace vantilo::testing_support {

TempDir::TempDir() {
    // mkdtemp replaces the X characters in place, so it needs a writable string, which afterwards
    // holds the real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "vantilo-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Tests may leave read-only folders behind; make them writable first.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ignored);
    // The iterator does not visit the folder itself, and removing its entries needs write
    // permission on it.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    std::filesystem::remove_all(m_path, ignored);
}

void write_file(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input,
                          const ProcessOptions& options) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // O_CLOEXEC keeps the original descriptors out of the program; the dup2 copies on 0, 1 and 2
    // lose the flag and stay open. A child that inherited the write end of its own input would not
    // see that input end.
    if (::pipe2(in_pipe, O_CLOEXEC) || ::pipe2(out_pipe, O_CLOEXEC) || ::pipe2(err_pipe, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    if (!options.working_dir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.working_dir.c_str());
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn takes args[0] as a path and does not search PATH, so argv must hold at least the
    // program's path.
    int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    // The child's pipe ends are closed here too: while the parent held a write end, its reads
    // below would not reach end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (spawned != 0)
        throw std::runtime_error("posix_spawn failed");
    // glibc's posix_spawn returns once the child has replaced itself with the program.
    if (options.after_start)
        options.after_start();

    ProcessResult result;
    std::size_t written = 0;
    int in_fd = in_pipe[1];
    // Without input the pipe is closed at once, so a program that reads its input sees the end
    // straight away.
    if (input.empty()) {
        ::close(in_fd);
        in_fd = -1;
    }
    bool out_open = true, err_open = true;
    // Both outputs are drained together, because a child blocked on a full error pipe would not go
    // on to finish its standard output.
    while (out_open || err_open) {
        // The input comes last so that a count of 2 leaves it out once it is closed.
        pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {in_fd, POLLOUT, 0}};
        ::poll(fds, in_fd >= 0 ? 3 : 2, -1);
        char buffer[65536];
        if (out_open && (fds[0].revents & (POLLIN | POLLHUP))) {
            ssize_t got = ::read(out_pipe[0], buffer, sizeof buffer);
            if (got <= 0)
                out_open = false;
            else
                result.out.append(buffer, std::size_t(got));
        }
        if (err_open && (fds[1].revents & (POLLIN | POLLHUP))) {
            ssize_t got = ::read(err_pipe[0], buffer, sizeof buffer);
            if (got <= 0)
                err_open = false;
            else
                result.err.append(buffer, std::size_t(got));
        }
        if (in_fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR))) {
            ssize_t put = ::write(in_fd, input.data() + written, input.size() - written);
            if (put > 0)
                written += std::size_t(put);
            // Closing after the last byte is what tells the child that its input has ended.
            if (put <= 0 || written == input.size()) {
                ::close(in_fd);
                in_fd = -1;
            }
        }
    }
    if (in_fd >= 0)
        ::close(in_fd);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace vantilo::testing_support
