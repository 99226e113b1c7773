/*
 * Answers the page's requests to read, write, remove and list files: named texts in the store
 * folder, and layout files, file stamps and folder listings by path. Each operation checks its
 * arguments in the handler, then hands the file work to run_later, which runs it through m_work
 * and posts the answer back through m_post. The file functions return a Result whose error text is
 * already worded for the page, so the handlers only turn it into a Reply. Store names have to pass
 * valid_store_name before they become file names.
 */
#include "shell/page_files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>
#include <utility>

#include "bridge/args.h"
#include "common/file_io.h"
#include "common/messages.h"
#include "common/utf8.h"

namespace vantilo::shell {
namespace {

// The rule text below spells this number out, so the two have to change together.
constexpr std::size_t kMaxStoreNameLength = 128;
// Appended by file_of and stripped again by list; with a different value, texts already stored
// would no longer be found.
constexpr std::string_view kStoreFileExtension = ".json";

// A name longer than this is not quoted back in the argument failure: the
// text would only repeat what the page sent.
constexpr std::size_t kMaxQuotedName = 160;

constexpr std::string_view kStoreNameRule =
    "expected a store name: 1 to 128 characters of a-z, 0-9, \".\", \"_\" and \"-\", starting with a letter or "
    "digit, without \"..\"";

// Plain ASCII ranges, so the answer does not depend on the locale as std::isalnum would.
bool is_lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Milliseconds since 1970 for a file time. Seconds far outside any real
// file's time are clamped first, so that the product cannot overflow.
std::int64_t milliseconds_since_epoch(const struct timespec& time) {
    // The "- 1" leaves room for the milliseconds added below. Without it the largest product would
    // be 9223372036854775000, and adding 999 would pass the int64 maximum of 9223372036854775807.
    constexpr std::int64_t kMaxSeconds = std::numeric_limits<std::int64_t>::max() / 1000 - 1;
    const std::int64_t seconds = std::clamp<std::int64_t>(time.tv_sec, -kMaxSeconds, kMaxSeconds);
    // tv_nsec lies in [0, 1e9), so adding it rounds toward the past for
    // times before 1970 too.
    return seconds * 1000 + std::int64_t(time.tv_nsec) / 1'000'000;
}

FileStamp stamp_of(const struct stat& info) {
    return FileStamp{std::uint64_t(info.st_size), milliseconds_since_epoch(info.st_mtim)};
}

Json stamp_json(const FileStamp& stamp) { return Json{{"size", stamp.size}, {"modified", stamp.modified_ms}}; }

// The cause of a failed limited read, for the caller's message.
std::string read_failure_cause(const LimitedReadFailure& failure, std::uint64_t limit) {
    // Only a system failure carries an error number worth translating, so it leaves the switch for
    // the return below; the other two kinds have texts of their own.
    switch (failure.kind) {
    case LimitedReadFailure::Kind::TooLarge: return msg::cause_too_large(failure.size, limit);
    case LimitedReadFailure::Kind::NotRegularFile: return msg::cause_not_regular_file();
    case LimitedReadFailure::Kind::System: break;
    }
    return os_error_text(failure.error_number);
}

// Writes `text` to `path` through a synced AtomicWriter; the failure is the
// operating system's text, for the caller's message.
Result<void> write_atomically(const std::string& path, std::string_view text) {
    auto writer = AtomicWriter::open(path, Durability::Synced);
    if (!writer)
        return Unexpected(writer.error());
    // commit() is reached only after the whole text has been written; a failed open or write
    // returns its error first.
    if (auto written = writer->write(text); !written)
        return written;
    return writer->commit();
}

void refuse(const OperationReply& reply, std::string_view operation, std::string_view key, const std::string& cause) {
    // The helper takes the key before the operation, the reverse of this function's order. Both
    // are string views, so a swap would still compile.
    reply(Reply::failure(wire::argument_failure_text(key, operation, cause)));
}

// The store name argument, checked; answers the failure itself.
bool read_store_name(std::string_view operation, const Json& args, const OperationReply& reply, std::string& name) {
    // False means that the reply has already been given, here by read_args or below by refuse. The
    // caller must then return without answering again.
    if (!read_args(operation, args, reply, [&](wire::ArgReader& reader) { reader.required("name", name); }))
        return false;
    if (valid_store_name(name))
        return true;
    // The quoting limit lies above the name limit, so a name that is slightly too long is still
    // shown: 140 bytes are quoted, while 200 bytes become "a string of 200 bytes".
    const std::string given = name.size() <= kMaxQuotedName ? wire::describe(Json(name))
                                                            : "a string of " + std::to_string(name.size()) + " bytes";
    refuse(reply, operation, "name", "invalid value: " + given + ", " + std::string(kStoreNameRule));
    return false;
}

// A text argument of at most `limit` bytes; answers the failure itself.
bool check_text_length(std::string_view operation, const std::string& text, std::uint64_t limit,
                       const OperationReply& reply) {
    // The limit is inclusive and counts bytes, not characters: an "é" in UTF-8 counts as two.
    if (text.size() <= limit)
        return true;
    refuse(reply, operation, "text",
           "invalid length " + std::to_string(text.size()) + ", expected a text of at most " + std::to_string(limit) +
               " bytes");
    return false;
}

}  // namespace

bool valid_store_name(std::string_view name) {
    // The empty test has to come before name[0]. Requiring a letter or digit first also rules out
    // hidden files and the dot-led temporary names that list() skips.
    if (name.empty() || name.size() > kMaxStoreNameLength || !is_lower_alnum(name[0]))
        return false;
    // "/" is not among the accepted characters, so a name cannot point into another folder.
    // "view.1" passes, while "View" and "a/b" do not.
    for (char c : name)
        if (!is_lower_alnum(c) && c != '.' && c != '_' && c != '-')
            return false;
    return name.find("..") == std::string_view::npos;
}

std::filesystem::path PageStore::file_of(std::string_view name) const {
    // The name is used as it stands, so it must have passed valid_store_name. "view.1" becomes
    // "view.1.json" in the store folder.
    return m_folder / (std::string(name) + std::string(kStoreFileExtension));
}

// There are three outcomes: the text, an empty optional when nothing is stored under the name, and
// an error when the file exists but cannot be used.
Result<std::optional<std::string>> PageStore::read(std::string_view name) const {
    auto bytes = read_file_limited(file_of(name).string(), kStoreTextLimit);
    if (!bytes) {
        const LimitedReadFailure& failure = bytes.error();
        // ENOENT also covers a store folder that does not exist yet, as before the first write.
        // Other system errors are reported, so the page does not mistake an unreadable text for a
        // missing one.
        if (failure.kind == LimitedReadFailure::Kind::System && failure.error_number == ENOENT)
            return std::optional<std::string>{};
        return msg::page_data_read(read_failure_cause(failure, kStoreTextLimit));
    }
    if (auto bad = first_invalid_utf8(*bytes))
        return msg::page_data_read(msg::cause_not_utf8(*bad));
    return std::optional<std::string>{std::move(bytes.value())};
}

Result<void> PageStore::write(std::string_view name, std::string_view text) const {
    std::error_code error;
    // A folder that already exists is not an error here, so this can run before each write. The
    // return value only tells whether something was created; the error code is what decides.
    std::filesystem::create_directories(m_folder, error);
    if (error)
        return msg::page_data_write(os_error_text(error.value()));
    if (auto written = write_atomically(file_of(name).string(), text); !written)
        return msg::page_data_write(written.error().text);
    return {};
}

// A missing file counts as removed, so removing the same name twice succeeds both times.
Result<void> PageStore::remove(std::string_view name) const {
    // unlink, not std::filesystem::remove: a folder in the file's place is
    // not the page's to delete, even an empty one.
    if (::unlink(file_of(name).c_str()) != 0 && errno != ENOENT)
        return msg::page_data_remove(os_error_text(errno));
    return {};
}

Result<std::vector<StoreEntry>> PageStore::list() const {
    std::vector<StoreEntry> entries;
    std::error_code error;
    std::filesystem::directory_iterator folder(m_folder, error);
    if (error) {
        // No folder means that nothing has been stored yet, which is an empty list and not a
        // failure.
        if (error == std::errc::no_such_file_or_directory)
            return entries;
        return msg::page_data_list(os_error_text(error.value()));
    }
    for (; folder != std::filesystem::directory_iterator(); folder.increment(error)) {
        if (error)
            return msg::page_data_list(os_error_text(error.value()));
        const std::string file_name = folder->path().filename().string();
        // Temporary files of a write in progress (".vantilo-….tmp") and
        // anything else that no name of the store could have made are left out.
        if (!file_name.ends_with(kStoreFileExtension))
            continue;
        // "notes.json" gives "notes". A file called just ".json" gives an empty name, which
        // valid_store_name rejects.
        const std::string name = file_name.substr(0, file_name.size() - kStoreFileExtension.size());
        if (!valid_store_name(name))
            continue;
        struct stat info {};
        // A file removed since the folder was read is simply not listed.
        if (::stat(folder->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        entries.push_back(StoreEntry{name, stamp_of(info)});
    }
    // A failed increment can leave the iterator at its end, which looks like a finished listing.
    // Checking again after the loop keeps a partial list from being returned as complete.
    if (error)
        return msg::page_data_list(os_error_text(error.value()));
    // The order in which a directory is read is unspecified; sorting gives the page a stable list.
    std::sort(entries.begin(), entries.end(), [](const StoreEntry& a, const StoreEntry& b) { return a.name < b.name; });
    return entries;
}

Result<FileStamp> stamp_file(const std::string& path) {
    struct stat info {};
    // stat does not open the file and follows symbolic links, so a link to a regular file is
    // stamped with its target's size and time.
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT)
            return msg::file_not_found(path);
        return msg::file_metadata(os_error_text(errno));
    }
    // Folders are tested apart from other special files so that they get the system's own "is a
    // directory" text.
    if (S_ISDIR(info.st_mode))
        return msg::file_metadata(os_error_text(EISDIR));
    if (!S_ISREG(info.st_mode))
        return msg::file_metadata(msg::cause_not_regular_file());
    return stamp_of(info);
}

// Lists the regular files directly inside the folder as full paths, without descending into
// subfolders. Hidden files are included.
Result<std::vector<std::string>> list_folder_files(const std::string& path) {
    DIR* folder = ::opendir(path.c_str());
    if (!folder) {
        if (errno == ENOENT)
            return msg::file_not_found(path);
        return msg::folder_read(os_error_text(errno));
    }
    // Avoids a doubled slash: "/a" and "/a/" both give the prefix "/a/". The empty test guards
    // back().
    const std::string prefix = !path.empty() && path.back() == '/' ? path : path + "/";
    std::vector<std::string> files;
    int failure = 0;
    for (;;) {
        // readdir returns null both at the end and on failure, and only errno tells them apart. It
        // has to be cleared in each round because the stat below may have set it.
        errno = 0;
        const struct dirent* entry = ::readdir(folder);
        if (!entry) {
            // Saved at once, since closedir may change errno before the failure is reported.
            failure = errno;
            break;
        }
        const std::string_view name(entry->d_name);
        if (name == "." || name == ".." || first_invalid_utf8(name))
            continue;
        std::string full = prefix + std::string(name);
        struct stat info {};
        // Entries that fail stat, such as a dangling link or a file just removed, are left out
        // instead of failing the whole listing.
        if (::stat(full.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            files.push_back(std::move(full));
    }
    ::closedir(folder);
    if (failure != 0)
        return msg::folder_read(os_error_text(failure));
    // Sorted by bytes, so "B" comes before "a" and "10" before "2".
    std::sort(files.begin(), files.end());
    return files;
}

Result<std::string> read_layout_file(const std::string& path) {
    auto bytes = read_file_limited(path, kLayoutFileLimit);
    if (!bytes) {
        const LimitedReadFailure& failure = bytes.error();
        // Unlike PageStore::read, a missing file is a failure here: the page named a particular
        // path.
        if (failure.kind == LimitedReadFailure::Kind::System && failure.error_number == ENOENT)
            return msg::file_not_found(path);
        return msg::layout_read(read_failure_cause(failure, kLayoutFileLimit));
    }
    if (auto bad = first_invalid_utf8(*bytes))
        return msg::layout_read(msg::cause_not_utf8(*bad));
    return std::move(bytes.value());
}

// Creates no folder first, as PageStore::write does; a failure comes back with the cause inside
// the layout message.
Result<void> write_layout_file(const std::string& path, std::string_view text) {
    if (auto written = write_atomically(path, text); !written)
        return msg::layout_write(written.error().text);
    return {};
}

PageFileService::PageFileService(std::filesystem::path store_folder, PostToUi post)
    : m_store(std::move(store_folder)), m_post(std::move(post)) {}

// Stops the work in the destructor's body, while m_store and m_post still exist, because queued
// work uses both through `this`.
PageFileService::~PageFileService() { stop(); }

// Runs again from the destructor after an explicit call, so stopping m_work twice has to stay
// harmless.
void PageFileService::stop() { m_work.stop(); }

void PageFileService::run_later(OperationReply reply, std::function<Reply()> work) {
    // The posted closure owns copies of the reply and the answer and does not capture `this`, so
    // it needs nothing from the service when it finally runs.
    m_work.submit([this, reply = std::move(reply), work = std::move(work)] {
        Reply answer = work();
        m_post([reply, answer = std::move(answer)] { reply(answer); });
    });
}

void PageFileService::add_operations(OperationRouter& router) {
    router.add("store.read", [this](const Json& args, OperationReply reply) {
        std::string name;
        // The check comes before reply is moved from; a bad name is answered right away and no
        // work is queued.
        if (!read_store_name("store.read", args, reply, name))
            return;
        run_later(std::move(reply), [this, name = std::move(name)] {
            auto text = m_store.read(name);
            if (!text)
                return Reply::failure(text.error().text);
            // Null stands for a name with nothing stored, which the page can tell from an empty
            // text. The double star unwraps first the Result, then the optional.
            return Reply::result(text->has_value() ? Json(**text) : Json(nullptr));
        });
    });
    router.add("store.write", [this](const Json& args, OperationReply reply) {
        std::string name;
        std::string text;
        // Each check answers its own failure. The "||" chain stops at the first one that fails,
        // which keeps the reply to a single call.
        if (!read_store_name("store.write", args, reply, name) ||
            !read_args("store.write", args, reply, [&](wire::ArgReader& reader) { reader.required("text", text); }) ||
            !check_text_length("store.write", text, kStoreTextLimit, reply))
            return;
        run_later(std::move(reply), [this, name = std::move(name), text = std::move(text)] {
            auto written = m_store.write(name, text);
            return written ? Reply::result(Json(nullptr)) : Reply::failure(written.error().text);
        });
    });
    router.add("store.remove", [this](const Json& args, OperationReply reply) {
        std::string name;
        if (!read_store_name("store.remove", args, reply, name))
            return;
        run_later(std::move(reply), [this, name = std::move(name)] {
            auto removed = m_store.remove(name);
            return removed ? Reply::result(Json(nullptr)) : Reply::failure(removed.error().text);
        });
    });
    router.add("store.list", [this](const Json&, OperationReply reply) {
        run_later(std::move(reply), [this] {
            auto entries = m_store.list();
            if (!entries)
                return Reply::failure(entries.error().text);
            // Starts as an array so that an empty store is answered with an empty list.
            Json list = Json::array();
            for (const StoreEntry& entry : *entries) {
                Json item = Json::object();
                item["name"] = entry.name;
                item["size"] = entry.stamp.size;
                item["modified"] = entry.stamp.modified_ms;
                list.push_back(std::move(item));
            }
            return Reply::result(list);
        });
    });
    router.add("file.stamp", [this](const Json& args, OperationReply reply) {
        std::string path;
        if (!read_args("file.stamp", args, reply, [&](wire::ArgReader& reader) { reader.required("path", path); }))
            return;
        // The work captures only the path, since stamp_file is a free function; the reply has the
        // same "size" and "modified" keys as an entry of store.list.
        run_later(std::move(reply), [path = std::move(path)] {
            auto stamp = stamp_file(path);
            return stamp ? Reply::result(stamp_json(*stamp)) : Reply::failure(stamp.error().text);
        });
    });
    router.add("file.list_folder", [this](const Json& args, OperationReply reply) {
        std::string path;
        if (!read_args("file.list_folder", args, reply,
                       [&](wire::ArgReader& reader) { reader.required("path", path); }))
            return;
        run_later(std::move(reply), [path = std::move(path)] {
            auto files = list_folder_files(path);
            if (!files)
                return Reply::failure(files.error().text);
            Json list = Json::array();
            for (auto& file : *files)
                list.push_back(std::move(file));
            return Reply::result(list);
        });
    });
    router.add("layout.read", [this](const Json& args, OperationReply reply) {
        std::string path;
        if (!read_args("layout.read", args, reply, [&](wire::ArgReader& reader) { reader.required("path", path); }))
            return;
        run_later(std::move(reply), [path = std::move(path)] {
            auto text = read_layout_file(path);
            return text ? Reply::result(Json(*text)) : Reply::failure(text.error().text);
        });
    });
    router.add("layout.write", [this](const Json& args, OperationReply reply) {
        std::string path;
        std::string text;
        // One reader takes both arguments, so a failure among them produces one reply, and the
        // length is checked only once both have been read.
        if (!read_args("layout.write", args, reply,
                       [&](wire::ArgReader& reader) {
                           reader.required("path", path);
                           reader.required("text", text);
                       }) ||
            !check_text_length("layout.write", text, kLayoutFileLimit, reply))
            return;
        run_later(std::move(reply), [path = std::move(path), text = std::move(text)] {
            auto written = write_layout_file(path, text);
            return written ? Reply::result(Json(nullptr)) : Reply::failure(written.error().text);
        });
    });
}

}  // namespace vantilo::shell
