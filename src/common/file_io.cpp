/*
 * Reads whole files into memory and replaces files by way of a temporary one, turning the platform
 * layer's error codes into failures. The two readers open a descriptor, check what it refers to,
 * pull it through read_chunks and close it. AtomicWriter is opened, written to, optionally closed
 * early and then committed; until the commit the bytes exist only in the temporary file, which a
 * failed close or commit, or the destructor, gives up. copy_whole_file joins the two halves.
 */
#include "common/file_io.h"

#include <utility>

#include "common/platform.h"

namespace vantilo {
namespace {

Unexpected<Failure> os_failure(int error_number) { return Unexpected(Failure{os_error_text(error_number)}); }

// Reads `fd` to its end in chunks, handing each to `take`, which returns
// false to stop early. Returns 0, or the error code of a failed read.
template <class Take>
int read_chunks(int fd, Take take) {
    char chunk[65536];
    for (;;) {
        auto got = platform::read_some(fd, chunk, sizeof chunk);
        if (!got)
            return got.error();
        // A read of zero bytes is the end of the file. A stop asked for by `take` returns 0 as
        // well, so a caller that stops early must note the reason itself, as read_file_limited
        // does with `grown_to`.
        if (*got == 0 || !take(chunk, *got))
            return 0;
    }
}

}  // namespace

std::string os_error_text(int error_number) {
    return platform::error_words(error_number) + " (os error " + std::to_string(error_number) + ")";
}

std::string os_error_text(const std::error_code& error) {
    // Only codes of the system category are the numbers platform::error_words understands. The
    // same number in another category can mean something else, so that category supplies its own
    // words.
    if (error.category() == std::system_category())
        return os_error_text(error.value());
    return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

Result<std::vector<std::uint8_t>> read_whole_file(const std::string& path) {
    auto opened = platform::open_for_reading(path);
    if (!opened)
        return os_failure(opened.error());
    const int fd = *opened;
    std::vector<std::uint8_t> bytes;
    // A failed status query is not an error here: it only costs the folder check and the
    // reservation, and the reads below report their own failure.
    auto status = platform::status_of(fd);
    if (status && status->kind == platform::FileKind::Directory) {
        platform::close_file(fd);
        return os_failure(platform::directory_error());
    }
    // Other kinds of file than folders are let through, and a non-blocking read of a FIFO could
    // fail merely because no data has arrived yet.
    platform::make_blocking(fd);
    // The size is only a hint for the allocation. The loop reads to the real end, so a file that
    // reports 0 or changes its size meanwhile is still taken as far as it goes.
    if (status && status->size > 0)
        bytes.reserve(std::size_t(status->size));
    int error_number = read_chunks(fd, [&](const char* chunk, std::size_t size) {
        bytes.insert(bytes.end(), reinterpret_cast<const std::uint8_t*>(chunk),
                     reinterpret_cast<const std::uint8_t*>(chunk) + size);
        return true;
    });
    platform::close_file(fd);
    if (error_number != 0)
        return os_failure(error_number);
    return bytes;
}

Result<std::string, LimitedReadFailure> read_file_limited(const std::string& path, std::uint64_t limit) {
    using Kind = LimitedReadFailure::Kind;
    auto failure = [](int error_number) { return Unexpected(LimitedReadFailure{Kind::System, error_number, 0}); };
    auto too_large = [](std::uint64_t size) { return Unexpected(LimitedReadFailure{Kind::TooLarge, 0, size}); };
    // A FIFO at the path must not wait for a writer; it is refused below as
    // not a regular file.
    auto opened = platform::open_for_reading(path);
    if (!opened)
        return failure(opened.error());
    const int fd = *opened;
    auto status = platform::status_of(fd);
    if (!status) {
        platform::close_file(fd);
        return failure(status.error());
    }
    if (status->kind != platform::FileKind::Regular) {
        platform::close_file(fd);
        if (status->kind == platform::FileKind::Directory)
            return failure(platform::directory_error());
        return Unexpected(LimitedReadFailure{Kind::NotRegularFile, 0, 0});
    }
    const auto declared = status->size;
    // A file of exactly `limit` bytes is accepted; one byte more is refused.
    if (declared > limit) {
        platform::close_file(fd);
        return too_large(declared);
    }
    std::string bytes;
    bytes.reserve(std::size_t(declared));
    // Zero means the limit was never passed. It cannot be mistaken for a real size, because the
    // chunk that sets it holds at least one byte.
    std::uint64_t grown_to = 0;
    int error_number = read_chunks(fd, [&](const char* chunk, std::size_t size) {
        // Compared before appending, so a growing file never takes more than
        // the limit and one chunk.
        if (std::uint64_t(size) > limit - bytes.size()) {
            // With a limit of 100000 and 65536 bytes already kept, 34464 still fit; another full
            // chunk of 65536 does not, and 131072 is reported. `bytes` never exceeds `limit`, so
            // the subtraction in the test cannot wrap.
            grown_to = bytes.size() + std::uint64_t(size);
            return false;
        }
        bytes.append(chunk, size);
        return true;
    });
    platform::close_file(fd);
    if (error_number != 0)
        return failure(error_number);
    if (grown_to != 0)
        return too_large(grown_to);
    return bytes;
}

// The source is held in memory in full before the writer is opened, so a failed read leaves `to`
// untouched. Returning after a failed write destroys the writer and with it the temporary file.
Result<void> copy_whole_file(const std::string& from, const std::string& to) {
    auto bytes = read_whole_file(from);
    if (!bytes)
        return Unexpected(std::move(bytes).error());
    auto writer = AtomicWriter::open(to);
    if (!writer)
        return Unexpected(std::move(writer).error());
    if (auto wrote = writer->write(bytes->data(), bytes->size()); !wrote)
        return wrote;
    return writer->commit();
}

AtomicWriter::AtomicWriter(std::string target, platform::Replacement replacement, Durability durability)
    : m_target(std::move(target)), m_replacement(std::move(replacement)), m_durability(durability) {}

// The source is left with an empty Replacement, so its destructor no longer refers to the
// temporary file that now belongs to this writer. open() depends on this when it moves a writer
// into its Result.
AtomicWriter::AtomicWriter(AtomicWriter&& other) noexcept
    : m_target(std::move(other.m_target)),
      m_replacement(std::exchange(other.m_replacement, platform::Replacement{})),
      m_durability(other.m_durability) {}

AtomicWriter::~AtomicWriter() { discard(); }

void AtomicWriter::discard() { platform::abandon_replacement(m_replacement); }

Result<AtomicWriter> AtomicWriter::open(const std::string& target, Durability durability) {
    auto replacement = platform::begin_replacement(target);
    if (!replacement)
        return Unexpected(std::move(replacement).error());
    return AtomicWriter(target, std::move(replacement).value(), durability);
}

// A failure here does not discard the temporary file, unlike one in close() or commit(), and is
// not remembered. The caller must drop the writer instead of committing it.
Result<void> AtomicWriter::write(const void* data, std::size_t size) {
    auto wrote = platform::write_all(m_replacement.fd, data, size);
    if (!wrote)
        return os_failure(wrote.error());
    return {};
}

Result<void> AtomicWriter::close() {
    auto closed = platform::close_replacement(m_replacement, m_durability == Durability::Synced);
    if (!closed) {
        discard();
        return os_failure(closed.error());
    }
    return {};
}

// The error code is already stored in `finished` when discard() runs, so the clean-up cannot
// replace the reason that is reported.
Result<void> AtomicWriter::commit() {
    auto finished = platform::finish_replacement(m_replacement, m_target, m_durability == Durability::Synced);
    if (!finished) {
        discard();
        return os_failure(finished.error());
    }
    return {};
}

}  // namespace vantilo
