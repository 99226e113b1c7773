#pragma once
// The files the page keeps or opens through the shell, off the UI thread:
//
//   store.read, store.write, store.remove, store.list
//       the page's own named texts, page/<name>.json in the configuration
//       folder, app_data/ or ~/.config/vantilo/ (AppState; config.json
//       keeps exactly the preferences' fields, so the page has its own place)
//   file.stamp
//       the size and modification time of any file (the page keys its
//       autosaved layouts by an image's path, size and time)
//   layout.read, layout.write
//       layout files at paths the user chose in the native dialogs
//   file.list_folder
//       the files directly in a folder the user chose or dropped (the batch
//       export takes the images among them)
//
// Every write goes through AtomicWriter: a temporary file beside the target,
// synced and renamed over it, so a failed write leaves the previous file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "shell/operations.h"
#include "shell/work_queue.h"

namespace vantilo::shell {

// Texts given to store.write, at most (bytes of UTF-8).
inline constexpr std::uint64_t kStoreTextLimit = std::uint64_t(16) << 20;
// Layout files read or written, at most.
inline constexpr std::uint64_t kLayoutFileLimit = std::uint64_t(64) << 20;

// True for names the store takes: ^[a-z0-9][a-z0-9._-]{0,127}$ and no "..".
// Such a name has no separator and cannot be "." or "..", so the file it
// names always lies directly in the store's folder.
bool valid_store_name(std::string_view name);

// A file's size and last modification time, in milliseconds since
// 1970-01-01 UTC (rounded down).
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t modified_ms = 0;
};

struct StoreEntry {
    std::string name;
    FileStamp stamp;
};

// The page's named texts in one folder. Names are checked by the caller
// (valid_store_name); the folder is created by the first write.
class PageStore {
public:
    explicit PageStore(std::filesystem::path folder) : m_folder(std::move(folder)) {}

    // The text stored under `name`, or nothing when there is none. Fails with
    // "读取页面数据失败: {}" when the file cannot be read, is larger than
    // kStoreTextLimit or is not UTF-8.
    Result<std::optional<std::string>> read(std::string_view name) const;

    // Stores `text` under `name`, replacing what was there. Fails with
    // "写入页面数据失败: {}"; the previous text survives a failed write.
    Result<void> write(std::string_view name, std::string_view text) const;

    // Removes the text stored under `name`; nothing to remove is no failure.
    // Fails with "删除页面数据失败: {}".
    Result<void> remove(std::string_view name) const;

    // Every stored name with its file's stamp, sorted by name; empty when the
    // folder does not exist yet. Fails with "列出页面数据失败: {}".
    Result<std::vector<StoreEntry>> list() const;

    std::filesystem::path file_of(std::string_view name) const;

private:
    std::filesystem::path m_folder;
};

// The stamp of the regular file at `path` (links followed). Fails with
// "文件不存在: {path}" when nothing is there, otherwise with
// "读取文件信息失败: {}".
Result<FileStamp> stamp_file(const std::string& path);

// The text of a layout file. Fails with "文件不存在: {path}", or with
// "读取布局文件失败: {}" when it cannot be read, is larger than
// kLayoutFileLimit or is not UTF-8.
Result<std::string> read_layout_file(const std::string& path);

// Writes a layout file atomically. Fails with "写入布局文件失败: {}"; the
// previous file survives a failed write.
Result<void> write_layout_file(const std::string& path, std::string_view text);

// The regular files directly in the folder at `path` (links followed), as
// full paths sorted by name; names that are not UTF-8 are left out, since the
// page could not name them back. Fails with "文件不存在: {path}" when nothing
// is there, otherwise with "读取文件夹失败: {}" (a file instead of a folder:
// "Not a directory").
Result<std::vector<std::string>> list_folder_files(const std::string& path);

// The operations above, on a worker thread of their own: their arguments
// are read on the calling (UI) thread and refused there at once; the work
// runs in the order it was asked for, and the reply comes back through `post`.
class PageFileService {
public:
    // Queues a task to run on the UI thread (Host::post).
    using PostToUi = std::function<void(std::function<void()>)>;

    PageFileService(std::filesystem::path store_folder, PostToUi post);
    ~PageFileService();
    PageFileService(const PageFileService&) = delete;
    PageFileService& operator=(const PageFileService&) = delete;

    // Adds store.read, store.write, store.remove, store.list, file.stamp,
    // file.list_folder, layout.read and layout.write.
    void add_operations(OperationRouter& router);

    // Drops the work not yet started and waits for the running one; later
    // calls are ignored. Idempotent.
    void stop();

private:
    // Runs `work` on the worker and posts its reply to the UI thread.
    void run_later(OperationReply reply, std::function<Reply()> work);

    PageStore m_store;
    PostToUi m_post;
    // One thread: the page's calls take effect in the order it made them (a
    // read after a write sees the write), and none of them is long.
    WorkQueue m_work{1};
};

}  // namespace vantilo::shell
