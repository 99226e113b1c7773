/*
 * Answers the page's template requests by running the store's file work on a single worker thread.
 * A handler reads and checks its arguments first, then hands run_later a function that calls the
 * store and returns a Reply; run_later queues it and sends the result back through m_post. The
 * store is touched only inside that queued work, one job at a time, so the handlers need no lock
 * around it. The handlers hold `this`, so the service must live as long as the router can call
 * them.
 */
#include "shell/template_operations.h"

#include <string>
#include <utility>
#include <vector>

#include "bridge/args.h"

namespace vantilo::shell {
namespace {

constexpr std::string_view kNameRule = "a template name of 1 to 100 characters";
constexpr std::string_view kPathRule = "an absolute path";

// Both arrays are created even when there is nothing to put in them, so an empty listing has two
// empty arrays rather than missing keys.
Json listing_json(const templates::Listing& listing) {
    Json list = Json::array();
    for (const auto& item : listing.templates)
        list.push_back(templates::to_json(item));
    Json problems = Json::array();
    for (const auto& problem : listing.problems)
        problems.push_back(problem);
    Json json = Json::object();
    json["templates"] = std::move(list);
    json["problems"] = std::move(problems);
    return json;
}

// List, save, rename and delete all end here, so a successful change answers with a whole listing
// and not just with a confirmation.
Reply listing_reply(const Result<templates::Listing>& listing) {
    return listing ? Reply::result(listing_json(*listing)) : Reply::failure(listing.error().text);
}

// invalid_value is called only for the error text it makes from the given value and the expected
// rule. Its result is read as a failure without a test; the key and the operation are then put
// around that text.
void refuse(const OperationReply& reply, std::string_view operation, std::string_view key, const Json& given,
            std::string_view expected) {
    reply(
        Reply::failure(wire::argument_failure_text(key, operation, wire::invalid_value(given, expected).error().text)));
}

// A template name argument, trimmed and checked; answers the failure itself.
bool check_name(std::string_view operation, std::string_view key, std::string& name, const OperationReply& reply) {
    std::string trimmed = templates::trimmed_name(name);
    if (!templates::valid_name(trimmed)) {
        // The refusal quotes the name as it was sent, before trimming. `name` is overwritten only
        // after the trimmed form has passed.
        refuse(reply, operation, key, Json(name), kNameRule);
        return false;
    }
    name = std::move(trimmed);
    return true;
}

// A relative path would depend on the process's current folder, so it is refused before any work
// is queued. Only the form is tested here: a file that cannot be read or written shows up later,
// as a failure from the store.
bool check_path(std::string_view operation, const std::string& path, const OperationReply& reply) {
    if (std::filesystem::path(path).is_absolute())
        return true;
    refuse(reply, operation, "path", Json(path), kPathRule);
    return false;
}

}  // namespace

TemplateService::TemplateService(std::filesystem::path store_file, PostToUi post)
    : m_store(std::move(store_file)), m_post(std::move(post)) {}

// A running job uses m_store and m_post, so the worker is joined before the members are destroyed.
TemplateService::~TemplateService() { stop(); }

// Must not be called from a queued job, since a thread cannot join itself. The queue ignores work
// submitted afterwards, and the reply held by such work is then released without being called.
void TemplateService::stop() { m_work.stop(); }

void TemplateService::run_later(OperationReply reply, std::function<Reply()> work) {
    m_work.submit([this, reply = std::move(reply), work = std::move(work)] {
        Reply answer = work();
        // Runs on the worker, so reply is not called here but inside the posted function. That
        // function owns the answer and a copy of reply, and does not use `this`, so it may still
        // run after the service is gone.
        m_post([reply, answer = std::move(answer)] { reply(answer); });
    });
}

void TemplateService::add_operations(OperationRouter& router) {
    router.add("templates.list", [this](const Json&, OperationReply reply) {
        run_later(std::move(reply), [this] { return listing_reply(m_store.list()); });
    });
    router.add("templates.save", [this](const Json& args, OperationReply reply) {
        templates::SliceTemplate item;
        bool replace = false;
        if (!read_args("templates.save", args, reply, [&](wire::ArgReader& reader) {
                reader.required("template", item);
                reader.required("replace", replace);
            }))
            return;
        run_later(std::move(reply),
                  [this, item = std::move(item), replace] { return listing_reply(m_store.save(item, replace)); });
    });
    // Only `to` is trimmed and checked; `from` reaches the store as sent, like the name in
    // templates.delete. The check stands after read_args in the `||`, so it runs only once `to`
    // has been read, and a request is not refused twice.
    router.add("templates.rename", [this](const Json& args, OperationReply reply) {
        std::string from, to;
        if (!read_args("templates.rename", args, reply,
                       [&](wire::ArgReader& reader) {
                           reader.required("from", from);
                           reader.required("to", to);
                       }) ||
            !check_name("templates.rename", "to", to, reply))
            return;
        run_later(std::move(reply), [this, from = std::move(from), to = std::move(to)] {
            return listing_reply(m_store.rename(from, to));
        });
    });
    router.add("templates.delete", [this](const Json& args, OperationReply reply) {
        std::string name;
        if (!read_args("templates.delete", args, reply,
                       [&](wire::ArgReader& reader) { reader.required("name", name); }))
            return;
        run_later(std::move(reply), [this, name = std::move(name)] { return listing_reply(m_store.remove(name)); });
    });
    router.add("templates.export", [this](const Json& args, OperationReply reply) {
        std::vector<std::string> names;
        std::string path;
        if (!read_args("templates.export", args, reply,
                       [&](wire::ArgReader& reader) {
                           reader.required("names", names);
                           reader.required("path", path);
                       }) ||
            !check_path("templates.export", path, reply))
            return;
        run_later(std::move(reply), [this, names = std::move(names), path = std::move(path)] {
            // Export is the one operation here whose success carries no listing: it answers an
            // empty object.
            auto written = m_store.export_to(names, path);
            return written ? Reply::result(Json::object()) : Reply::failure(written.error().text);
        });
    });
    router.add("templates.import", [this](const Json& args, OperationReply reply) {
        std::string path;
        if (!read_args("templates.import", args, reply,
                       [&](wire::ArgReader& reader) { reader.required("path", path); }) ||
            !check_path("templates.import", path, reply))
            return;
        run_later(std::move(reply), [this, path = std::move(path)] {
            auto imported = m_store.import_from(path);
            if (!imported)
                return Reply::failure(imported.error().text);
            Json json = listing_json(imported->listing);
            Json added = Json::array();
            for (const auto& name : imported->added)
                added.push_back(name);
            // The object is built anew so that the keys are inserted as templates, added,
            // problems; adding to the one from listing_json would put `added` last. The moves
            // empty `json`, which is not used again.
            Json ordered = Json::object();
            ordered["templates"] = std::move(json["templates"]);
            ordered["added"] = std::move(added);
            ordered["problems"] = std::move(json["problems"]);
            return Reply::result(ordered);
        });
    });
}

}  // namespace vantilo::shell
