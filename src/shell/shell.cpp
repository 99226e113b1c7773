/*
 * Assembles the desktop shell and runs it. Start-up first has generate_context() turn the
 * compiled-in configuration into a Context, then Builder::build() adds the chosen services and
 * constructs a Shell, whose constructor registers the operations on one router. Shell::run() opens
 * the window with hooks that lead back here: content requests go to serve(), messages and window
 * events to the bridge. When the event loop returns, the services are stopped first and the bridge
 * last. The members refer to one another, so their declaration order in the class matters for both
 * construction and destruction.
 */
#include "shell/shell.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/args.h"
#include "common/fatal.h"
#include "shell/binary_replies.h"
#include "shell/bridge.h"
#include "shell/dialog_operations.h"
#include "shell/document_service.h"
#include "shell/estimate_service.h"
#include "shell/export_operations.h"
#include "shell/page_policy.h"
#include "shell/page_files.h"
#include "shell/path_operations.h"
#include "shell/shell_config.h"
#include "shell/system_operations.h"
#include "shell/template_operations.h"
#include "shell/url_policy.h"
#include "shell/window_operations.h"
#include "common/messages.h"

namespace vantilo::shell {

// Start URL and allowed origin are set together, because the page checks compare what the view
// shows with that origin. The entry document must be embedded even when a dev server supplies the
// page.
Result<Context> generate_context(bool automation) {
    Context context;
    WindowDefinition& window = context.window;
    window.label = config::kWindowLabel;
    window.title = config::kWindowTitle;
    window.width = config::kWindowWidth;
    window.height = config::kWindowHeight;
    window.min_width = config::kWindowMinWidth;
    window.min_height = config::kWindowMinHeight;
    window.content_scheme = config::kContentScheme;
    window.content_host = config::kContentHost;
    window.app_name = config::kAppName;
    window.app_version = config::kAppVersion;
    window.icon = window_icon();
    window.automation = automation;
    // The same scheme and host form the origin that content requests are checked against.
    const std::string app_origin = window.content_scheme + "://" + window.content_host;
    if (config::kDevServerUrl.empty()) {
        window.start_url = app_origin + "/" + std::string(config::kWindowEntry);
        window.allowed_origin = app_origin;
    } else {
        window.start_url = config::kDevServerUrl;
        // The start URL may carry a path, but the page checks work on origins, so only that part
        // is kept.
        window.allowed_origin = uri_origin(config::kDevServerUrl);
        // Besides the tools themselves, this flag makes serve() add the cross-origin header.
        window.developer_tools = true;
    }

    context.assets = AssetTable(embedded_assets());
    // Table paths begin with a slash while the configured entry has none. Failing here reports a
    // missing entry before a window exists.
    if (context.assets.find("/" + std::string(config::kWindowEntry)) == nullptr)
        return Unexpected(Failure{msg::interface_entry_missing(config::kWindowEntry)});
    // Built from the hashes of the embedded scripts; serve() attaches the policy to its answers.
    context.content_security_policy = content_security_policy(embedded_script_hashes());
    context.grants = Grants(configured_grants());
    return context;
}

// Only records the choice. build() copies it into the window definition, and the Shell constructor
// registers the operations from there.
Builder& Builder::register_dialogs() {
    m_dialogs = true;
    return *this;
}

Builder& Builder::register_opener() {
    m_opener = true;
    return *this;
}

Builder& Builder::manage(AppState state) {
    m_state = std::move(state);
    return *this;
}

Builder& Builder::dispatcher(Dispatcher dispatcher) {
    m_dispatcher = dispatcher;
    return *this;
}

Builder& Builder::launch_files(std::vector<std::string> files) {
    m_launch_files = std::move(files);
    return *this;
}

// Moves the state and the launch files out of the builder, so one builder is good for one build.
Result<std::unique_ptr<Shell>> Builder::build(Context context) {
    if (!m_state || !m_dispatcher)
        return Unexpected(Failure{"the shell needs the application state and a command dispatcher"});
    auto host = make_gtk_host(std::string(config::kAppIdentifier), std::string(config::kAppName));
    if (!host)
        return Unexpected(host.error());
    // These flags must be set before the Shell is constructed, since its constructor reads them to
    // decide which operations exist. The user script gets the same two values, so page and router
    // agree.
    context.window.dialogs = m_dialogs;
    context.window.opener = m_opener;
    context.window.user_script = bridge_user_script(m_dialogs, m_opener);
    // The constructor is private and open to Builder as a friend, which std::make_unique could not
    // use.
    std::unique_ptr<Shell> shell(
        new Shell(std::move(host.value()), std::move(context), std::move(*m_state), *m_dispatcher));
    // Setting these after construction is early enough: app.launch_files looks at the member when
    // it is called.
    shell->m_launch_files = std::move(m_launch_files);
    return shell;
}

// The router is built from m_context, not from the parameter, which has been moved from by then.
// This relies on m_context being declared before m_router.
Shell::Shell(std::unique_ptr<Host> host, Context context, AppState state, Dispatcher dispatcher)
    : m_host(std::move(host)),
      m_context(std::move(context)),
      m_state(std::move(state)),
      m_dispatcher(dispatcher),
      m_router(m_context.grants, m_context.window.label) {
    const auto& window = m_context.window;
    // The bridge takes the router while it is still empty; the operations are added below. The
    // address passed here ends in the prefix that serve() recognises and strips when the page
    // fetches binary bytes.
    m_bridge = std::make_unique<Bridge>(
        *m_host, m_dispatcher, m_state, m_router, m_binary_replies,
        window.content_scheme + "://" + window.content_host + std::string(BinaryReplyStore::kPathPrefix),
        m_export_cancel);
    add_core_operations();
    add_path_operations(m_router);
    add_data_folder_operation(m_router, m_state);
    add_export_operations(m_router, m_export_cancel);
    add_window_operations(m_router, *m_host, m_close_guard);
    // Without the service its operations are not registered at all.
    if (window.dialogs)
        add_dialog_operations(m_router, *m_host, window.title);
    if (window.opener)
        add_opener_operations(m_router, *m_host);
    add_system_operations(m_router, *m_host);
    // Holds a plain pointer to the host. m_host is declared first and so destroyed last, after the
    // services that keep a copy of this function.
    auto post = [host = m_host.get()](std::function<void()> task) { host->post(std::move(task)); };
    m_documents = std::make_unique<DocumentService>(post);
    m_documents->add_operations(m_router);
    m_page_files = std::make_unique<PageFileService>(m_state.page_dir, post);
    m_page_files->add_operations(m_router);
    m_templates = std::make_unique<TemplateService>(m_state.app_data_dir / templates::kStoreFileName, post);
    m_templates->add_operations(m_router);
    m_estimates = std::make_unique<EstimateService>(post);
    m_estimates->add_operations(m_router);
}

// Defined here because the header only forward-declares the service classes, and unique_ptr needs
// the complete types to delete them.
Shell::~Shell() = default;

// Sorts a request into document route, binary reply or embedded asset, and sends each answer
// through one wrapper that adds the common headers.
void Shell::serve(std::string_view path, ServeResponder respond) {
    const bool document_route = is_document_route(path);
    // substr() shortens to what is there, so a path shorter than the prefix simply fails to match.
    const bool binary_route = path.substr(0, BinaryReplyStore::kPathPrefix.size()) == BinaryReplyStore::kPathPrefix;
    std::vector<std::pair<std::string, std::string>> headers{
        {"Content-Security-Policy", m_context.content_security_policy}, {"X-Content-Type-Options", "nosniff"}};
    // A development page comes from the dev server's origin and fetches the
    // bytes across origins.
    if ((document_route || binary_route) && m_context.window.developer_tools)
        headers.emplace_back("Access-Control-Allow-Origin", m_context.window.allowed_origin);
    // Owns the responder and the headers, so it remains usable after serve() has returned.
    // Not-found answers get the headers too.
    ServeResponder answer = [respond = std::move(respond), headers = std::move(headers)](ServedFile file) {
        file.headers.insert(file.headers.end(), headers.begin(), headers.end());
        respond(std::move(file));
    };

    if (document_route) {
        m_documents->serve(path, std::move(answer));
        return;
    }
    ServedFile file;
    if (binary_route) {
        // What follows the prefix is the key of the stored reply; a key that yields nothing is
        // answered with 404.
        auto bytes = m_binary_replies.take(path.substr(BinaryReplyStore::kPathPrefix.size()));
        if (bytes)
            file = ServedFile{200, "application/octet-stream", std::move(*bytes), {}};
        else
            file = ServedFile{404, "text/plain; charset=utf-8", "not found", {}};
    } else {
        file = serve_asset(m_context.assets, path, config::kWindowEntry);
    }
    answer(std::move(file));
}

namespace {

// Event names as the page's listen() may use them: letters, digits and
// "-", "/", ":", "_".
bool valid_event_name(const std::string& name) {
    if (name.empty())
        return false;
    // The test is on single bytes and plain ASCII, so "file/open-2" passes while a space, a dot or
    // any accented letter is refused.
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_'))
            return false;
    return true;
}

}  // namespace

void Shell::add_core_operations() {
    auto constant = [](std::string value) {
        return [value](const Json&, OperationReply reply) { reply(Reply::result(Json(value))); };
    };
    m_router.add("app.name", constant(std::string(config::kAppName)));
    m_router.add("app.version", constant(std::string(config::kAppVersion)));
    m_router.add("app.identifier", constant(std::string(config::kAppIdentifier)));
    // The files named at start-up, given out once: a page that reloads does
    // not open them again.
    m_router.add("app.launch_files", [this](const Json& args, OperationReply reply) {
        // Checked before the list is emptied, so a refused call does not use up the files.
        if (args.is_object() && !args.empty()) {
            reply(Reply::failure(
                wire::argument_failure_text(args.begin().key(), "app.launch_files", "unexpected key, expected none")));
            return;
        }
        Json files = Json::array();
        // The exchange leaves an empty list behind, so a second call answers [].
        for (auto& file : std::exchange(m_launch_files, {}))
            files.push_back(std::move(file));
        reply(Reply::result(std::move(files)));
    });

    // Builds both emit handlers. The operation name is copied into the handler, as the view would
    // not own its text.
    auto emit = [this](std::string_view operation, bool targeted) {
        return [this, operation = std::string(operation), targeted](const Json& args, OperationReply reply) {
            wire::ArgReader reader(operation, args);
            std::string target;
            std::string event;
            if (targeted)
                reader.required("target", target);
            reader.required("event", event);
            // One check covers both reads, with or without a target.
            if (!reader.ok()) {
                reply(Reply::failure(reader.failure()));
                return;
            }
            if (!valid_event_name(event)) {
                reply(Reply::failure(wire::argument_failure_text("event", operation,
                                                                 "event names hold only letters, digits and - / : _")));
                return;
            }
            // The payload is optional; leaving it out sends the same text as an explicit null.
            auto payload = args.find("payload");
            const std::string payload_json = payload == args.end() ? "null" : to_compact_text(*payload);
            // There is one window: an event for another label has no listener.
            if (!targeted || target == m_context.window.label)
                m_bridge->send_event(event, payload_json);
            // Succeeds with null even when the target label matched no window.
            reply(Reply::result(Json(nullptr)));
        };
    };
    m_router.add("event.emit", emit("event.emit", false));
    m_router.add("event.emit_to", emit("event.emit_to", true));
}

// Blocks until the event loop ends. If the window cannot be created, the loop is not started and
// that failure is returned.
Result<void> Shell::run() {
    PageHandlers page;
    page.serve = [this](std::string_view path, ServeResponder respond) { serve(path, std::move(respond)); };
    page.message = [this](std::string_view body) { m_bridge->on_message(body); };
    page.window_event = [this](std::string_view event, std::string payload_json) {
        m_bridge->send_event(event, payload_json);
    };
    // The hooks refer to m_host and m_close_guard, so this Shell must outlive them.
    auto created = m_host->create_window(m_context.window,
                                         checked_hooks(m_context.window, *m_host, m_close_guard, std::move(page)));
    if (!created)
        return created;
    // The operation table is what the grants and the end-to-end test go by:
    // a handler missing from it would be an operation nobody checks.
    for (const auto& name : m_router.handler_names())
        if (!is_known_operation(name))
            fatal("shell operation " + name + " is missing from src/shell/operations.txt");
    auto outcome = m_host->run();
    // Reached whether the loop succeeded or failed; the outcome is kept and returned only after
    // the stops. Each service's stop comes before the bridge's.
    m_documents->stop();
    m_page_files->stop();
    m_templates->stop();
    m_estimates->stop();
    m_bridge->stop();
    return outcome;
}

}  // namespace vantilo::shell
