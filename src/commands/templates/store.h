#pragma once
// The program's own templates file (templates.json in the configuration
// folder) and the files templates are exported to and imported from.
//
// Every change reads the file, changes the list and writes it back
// atomically. A file that did not read cleanly is never overwritten
// silently: it is first kept as "templates.json.damaged" (replacing an
// older such copy) and the reply's problems say so.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/templates/template.h"
#include "common/result.h"

namespace vantilo::templates {

// Templates files read, at most.
inline constexpr std::uint64_t kTemplateFileLimit = std::uint64_t(64) << 20;
inline constexpr std::string_view kStoreFileName = "templates.json";
inline constexpr std::string_view kDamagedSuffix = ".damaged";

// What a store holds after a call, with what could not be read of it.
struct Listing {
    std::vector<SliceTemplate> templates;
    std::vector<std::string> problems;
};

struct ImportOutcome {
    Listing listing;
    std::vector<std::string> added;  // the names as stored
};

// Reads a templates file. A missing file is no templates and no problem
// (`missing` true); a file that cannot be read fails with
// "读取模板文件失败: {}"; a damaged one is read as far as it goes.
struct ReadFile {
    TemplateFile content;
    bool missing = false;
};
Result<ReadFile> read_templates_file(const std::filesystem::path& path);

// Writes `templates` atomically. Fails with "写入模板文件失败: {}".
Result<void> write_templates_file(const std::filesystem::path& path, const std::vector<SliceTemplate>& templates);

// `wanted`, or the first of "wanted (2)", "wanted (3)", ... that no template
// in `taken` has, the base shortened when the suffix would make it too long.
std::string free_name(const std::string& wanted, const std::vector<SliceTemplate>& taken);

class TemplateStore {
public:
    explicit TemplateStore(std::filesystem::path file) : m_file(std::move(file)) {}

    Result<Listing> list() const;
    // Adds `item`, or replaces the one of its name when `replace`; a name
    // already used fails with "已有同名模板: {}" otherwise.
    Result<Listing> save(const SliceTemplate& item, bool replace) const;
    // Fails with "没有这个模板: {}" or "已有同名模板: {}"; `to` is checked by the caller.
    Result<Listing> rename(const std::string& from, const std::string& to) const;
    Result<Listing> remove(const std::string& name) const;
    // Writes the named templates, in the order given, to `path`.
    Result<void> export_to(const std::vector<std::string>& names, const std::filesystem::path& path) const;
    // Adds every template of the file at `path`, renamed with " (2)", " (3)",
    // ... when the store has its name. A file with no readable template fails
    // with its problem; the problems of single templates are in the listing.
    Result<ImportOutcome> import_from(const std::filesystem::path& path) const;

    const std::filesystem::path& file() const { return m_file; }

private:
    // Writes `templates` over the store's file, keeping the damaged one first.
    Result<Listing> commit(const ReadFile& before, std::vector<SliceTemplate> templates) const;

    std::filesystem::path m_file;
};

}  // namespace vantilo::templates
