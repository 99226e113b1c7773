#pragma once
// Small file-system helpers shared by the commands. Failures carry the
// operating system's own words (strerror, FormatMessage) as their text, for
// the caller to wrap in its message. Paths are UTF-8.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/platform.h"
#include "common/result.h"

namespace vantilo {

// The operating system's text for an error code (errno on Linux,
// GetLastError's on Windows): "No such file or directory (os error 2)".
std::string os_error_text(int error_number);
// The same for an error of std::filesystem, which may hold an errno value
// even where the system's codes are others (mingw-w64's C runtime calls).
std::string os_error_text(const std::error_code& error);

// The whole content of a regular file.
Result<std::vector<std::uint8_t>> read_whole_file(const std::string& path);

// Why read_file_limited failed.
struct LimitedReadFailure {
    enum class Kind {
        System,          // `error_number` says why (ENOENT, EACCES, EISDIR for a folder, ...; see platform.h)
        TooLarge,        // `size` is what was found: the file's size, or more than the limit when it grew
        NotRegularFile,  // a FIFO, a device or a socket
    };
    Kind kind = Kind::System;
    int error_number = 0;
    std::uint64_t size = 0;
};

// The whole content of a regular file of at most `limit` bytes. A larger
// file is refused before anything is allocated for it, and one that grows
// past the limit while it is read is refused too.
Result<std::string, LimitedReadFailure> read_file_limited(const std::string& path, std::uint64_t limit);

// A copy of the regular file `from` at `to`, written with an AtomicWriter
// (std::filesystem::copy_file of mingw-w64's libstdc++ 12 crashes when it
// replaces a file). The failure text is the cause only.
Result<void> copy_whole_file(const std::string& from, const std::string& to);

// Whether commit() waits for the new content to reach the disk before the
// rename. Unsynced still never exposes a partial file to a reader and never
// touches the target before commit(); only a power loss right after commit()
// may leave the target empty on some file systems.
enum class Durability { Synced, Unsynced };

// Writes a new version of a file without ever exposing a partial one: the
// bytes go to a temporary file in the target's folder, which is flushed,
// synced (unless Unsynced) and renamed over the target only by commit().
// Until then the target keeps its previous content; a writer destroyed before
// commit() removes its temporary file.
class AtomicWriter {
public:
    // Checks that `target` can be written (it is not a folder, a FIFO or a
    // device, its folder exists and is writable, an existing file is not
    // read-only) and creates the temporary file beside it.
    static Result<AtomicWriter> open(const std::string& target, Durability durability = Durability::Synced);

    AtomicWriter(AtomicWriter&& other) noexcept;
    AtomicWriter& operator=(AtomicWriter&&) = delete;
    AtomicWriter(const AtomicWriter&) = delete;
    ~AtomicWriter();

    Result<void> write(const void* data, std::size_t size);
    Result<void> write(std::string_view text) { return write(text.data(), text.size()); }

    // Flushes, syncs (unless Unsynced) and closes the temporary file, which
    // waits for commit() without holding a descriptor; nothing more can be
    // written. Fails (and discards) like commit().
    Result<void> close();

    // Flushes, syncs (unless Unsynced) and renames the temporary file over the target.
    Result<void> commit();

    const std::string& temporary_path() const { return m_replacement.temporary_path; }

private:
    AtomicWriter(std::string target, platform::Replacement replacement, Durability durability);
    void discard();

    std::string m_target;
    platform::Replacement m_replacement;
    Durability m_durability = Durability::Synced;
};

}  // namespace vantilo
