/*
 * Keeps slice templates in one file and carries out the operations on it. The store's operations
 * read the file afresh; those that change it edit a copy of the list and hand it, with the read it
 * came from, to commit, which sets a damaged file aside before writing the whole list anew.
 * Exporting writes the chosen templates to another file without going through commit, and
 * importing merges another file's templates under free names. Damage is carried as problem texts
 * beside whatever templates could be read, while other read errors end the operation.
 */
#include "commands/templates/store.h"

#include <algorithm>
#include <utility>

#include "common/file_io.h"
#include "common/messages.h"
#include "common/platform.h"
#include "common/utf8.h"

namespace vantilo::templates {
namespace {

std::string limited_read_cause(const LimitedReadFailure& failure) {
    switch (failure.kind) {
    case LimitedReadFailure::Kind::TooLarge: return msg::cause_too_large(failure.size, kTemplateFileLimit);
    case LimitedReadFailure::Kind::NotRegularFile: return msg::cause_not_regular_file();
    case LimitedReadFailure::Kind::System: break;
    }
    return os_error_text(failure.error_number);
}

// Gives the first match or end(). The iterator points into the vector passed in, so it must be
// used before that vector grows.
auto find_named(std::vector<SliceTemplate>& templates, std::string_view name) {
    return std::find_if(templates.begin(), templates.end(), [&](const SliceTemplate& t) { return t.name == name; });
}

bool has_name(const std::vector<SliceTemplate>& templates, std::string_view name) {
    return std::any_of(templates.begin(), templates.end(), [&](const SliceTemplate& t) { return t.name == name; });
}

// Cuts `text` to at most `count` UTF-8 characters.
std::string first_characters(const std::string& text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Continuation bytes (10xxxxxx) belong to the character before them, so only first bytes
        // are counted.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            continue;
        // Stops at the first byte of the character after the last one kept, so no character is
        // split. For "aéb" and a count of 2, "b" at byte 3 finds `seen` at 2 and the first three
        // bytes are returned.
        if (seen++ == count)
            return text.substr(0, i);
    }
    return text;
}

}  // namespace

// Three results matter to callers: `missing` for no file, problems for a damaged one, and a
// failure when the content could not be obtained. Only the first two let a store operation go on
// to write.
Result<ReadFile> read_templates_file(const std::filesystem::path& path) {
    ReadFile file;
    auto bytes = read_file_limited(path.string(), kTemplateFileLimit);
    if (!bytes) {
        const LimitedReadFailure& failure = bytes.error();
        // No file yet counts as an empty store, so the first save can create it.
        if (failure.kind == LimitedReadFailure::Kind::System && platform::means_not_found(failure.error_number)) {
            file.missing = true;
            return file;
        }
        // A file too large to read is damaged rather than unreadable: it is
        // kept aside like any other before the store writes a new one.
        if (failure.kind != LimitedReadFailure::Kind::TooLarge)
            return msg::templates_read(limited_read_cause(failure));
        file.content.problems.push_back(msg::templates_damaged(limited_read_cause(failure)));
        return file;
    }
    // Checked before parsing, and reported as damage rather than failure so that commit still
    // keeps a copy.
    if (auto bad = first_invalid_utf8(*bytes)) {
        file.content.problems.push_back(msg::templates_damaged(msg::cause_not_utf8(*bad)));
        return file;
    }
    file.content = parse_templates(*bytes);
    return file;
}

Result<void> write_templates_file(const std::filesystem::path& path, const std::vector<SliceTemplate>& templates) {
    auto writer = AtomicWriter::open(path.string(), Durability::Synced);
    if (!writer)
        return msg::templates_write(writer.error().text);
    if (auto written = writer->write(serialise_templates(templates)); !written)
        return msg::templates_write(written.error().text);
    // Every earlier step returns on failure, so commit is reached only after the whole text was
    // written.
    if (auto committed = writer->commit(); !committed)
        return msg::templates_write(committed.error().text);
    return {};
}

std::string free_name(const std::string& wanted, const std::vector<SliceTemplate>& taken) {
    if (!has_name(taken, wanted))
        return wanted;
    // The first copy of "Icon" is "Icon (2)". The loop ends because `taken` is finite and each
    // number gives a different suffix.
    for (std::uint64_t number = 2;; ++number) {
        const std::string suffix = " (" + std::to_string(number) + ")";
        // The base gives up as many characters as the suffix needs, keeping the result within
        // kMaxNameLength: " (2)" takes 4, " (10)" takes 5. The suffix is ASCII, so its byte size
        // is its character count.
        std::string candidate = trimmed_name(first_characters(wanted, kMaxNameLength - suffix.size())) + suffix;
        if (!has_name(taken, candidate))
            return candidate;
    }
}

Result<Listing> TemplateStore::list() const {
    auto file = read_templates_file(m_file);
    if (!file)
        return Unexpected(file.error());
    return Listing{std::move(file->content.templates), std::move(file->content.problems)};
}

// `before` must be the read that `templates` was made from: its problems tell whether the file
// about to be replaced holds something the new list lacks.
Result<Listing> TemplateStore::commit(const ReadFile& before, std::vector<SliceTemplate> templates) const {
    Listing listing{{}, before.content.problems};
    if (!before.missing && !before.content.problems.empty()) {
        std::filesystem::path copy = m_file;
        // Appends to the file name itself, where /= would start a new path component.
        copy += std::string(kDamagedSuffix);
        // Without the copy the old file would be lost: nothing is written.
        if (auto copied = copy_whole_file(m_file.string(), copy.string()); !copied)
            return msg::templates_write(copied.error().text);
        listing.problems.push_back(msg::templates_damaged_kept(copy.string()));
    }
    std::error_code error;
    std::filesystem::create_directories(m_file.parent_path(), error);
    // The return value would not do as a test: it is also false when the folder already exists.
    if (error)
        return msg::templates_write(os_error_text(error));
    if (auto written = write_templates_file(m_file, templates); !written)
        return Unexpected(written.error());
    listing.templates = std::move(templates);
    return listing;
}

Result<Listing> TemplateStore::save(const SliceTemplate& item, bool replace) const {
    auto file = read_templates_file(m_file);
    if (!file)
        return Unexpected(file.error());
    std::vector<SliceTemplate> templates = file->content.templates;
    auto same = find_named(templates, item.name);
    // A replaced template keeps its position in the list; a new one goes to the end.
    if (same != templates.end()) {
        if (!replace)
            return msg::template_name_taken(item.name);
        *same = item;
    } else {
        templates.push_back(item);
    }
    return commit(*file, std::move(templates));
}

Result<Listing> TemplateStore::rename(const std::string& from, const std::string& to) const {
    auto file = read_templates_file(m_file);
    if (!file)
        return Unexpected(file.error());
    std::vector<SliceTemplate> templates = file->content.templates;
    auto found = find_named(templates, from);
    if (found == templates.end())
        return msg::template_not_found(from);
    // Renaming to the same name is let through, as the template would otherwise collide with
    // itself.
    if (from != to && has_name(templates, to))
        return msg::template_name_taken(to);
    found->name = to;
    return commit(*file, std::move(templates));
}

Result<Listing> TemplateStore::remove(const std::string& name) const {
    auto file = read_templates_file(m_file);
    if (!file)
        return Unexpected(file.error());
    std::vector<SliceTemplate> templates = file->content.templates;
    auto found = find_named(templates, name);
    if (found == templates.end())
        return msg::template_not_found(name);
    templates.erase(found);
    return commit(*file, std::move(templates));
}

Result<void> TemplateStore::export_to(const std::vector<std::string>& names, const std::filesystem::path& path) const {
    auto file = read_templates_file(m_file);
    if (!file)
        return Unexpected(file.error());
    std::vector<SliceTemplate> chosen;
    // The export follows the order of `names`, with repeats written once. One unknown name ends it
    // before the target file is touched.
    for (const std::string& name : names) {
        auto found = find_named(file->content.templates, name);
        if (found == file->content.templates.end())
            return msg::template_not_found(name);
        if (!has_name(chosen, name))
            chosen.push_back(*found);
    }
    return write_templates_file(path, chosen);
}

Result<ImportOutcome> TemplateStore::import_from(const std::filesystem::path& path) const {
    auto incoming = read_templates_file(path);
    if (!incoming)
        return Unexpected(incoming.error());
    // Unlike the store's own file, a missing import file is an error.
    if (incoming->missing)
        return msg::file_not_found(path.string());
    // With no template to add, the first problem explains why. If some were readable, the import
    // goes on and the problems are reported at the end.
    if (incoming->content.templates.empty()) {
        if (!incoming->content.problems.empty())
            return msg::templates_read(incoming->content.problems.front());
        return msg::templates_read("the file holds no templates");
    }
    auto file = read_templates_file(m_file);
    if (!file)
        return Unexpected(file.error());
    std::vector<SliceTemplate> templates = file->content.templates;
    ImportOutcome outcome;
    for (SliceTemplate item : incoming->content.templates) {
        // Checked against the growing list, so incoming templates are also kept apart from each
        // other: two named "Icon" joining a stored "Icon" become "Icon (2)" and "Icon (3)".
        item.name = free_name(item.name, templates);
        outcome.added.push_back(item.name);
        templates.push_back(std::move(item));
    }
    // One write for the whole import, so a failure returns no partly added list.
    auto listing = commit(*file, std::move(templates));
    if (!listing)
        return Unexpected(listing.error());
    outcome.listing = std::move(listing.value());
    // The file name in front tells these problems from those of the store's own file, already in
    // the listing.
    for (const std::string& problem : incoming->content.problems)
        outcome.listing.problems.push_back(path.filename().string() + ": " + problem);
    return outcome;
}

}  // namespace vantilo::templates
