#pragma once
// The desktop shell as start-up sees it: a builder that takes the services,
// the managed state and the command dispatcher, the build-time application
// context, and a run call that shows the window until it closes.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/dispatcher.h"
#include "common/app_state.h"
#include "common/cancel.h"
#include "common/result.h"
#include "shell/asset_table.h"
#include "shell/binary_replies.h"
#include "shell/grants.h"
#include "shell/host.h"
#include "shell/window_operations.h"

namespace vantilo::shell {

// Everything fixed at build time: identity, the window, the served files and
// their policy, the grants.
struct Context {
    WindowDefinition window;
    AssetTable assets{{}};
    std::string content_security_policy;
    Grants grants{{}};
};

// Builds the context from the compiled-in configuration. Checks that the
// entry document is in the table; fails otherwise.
Result<Context> generate_context(bool automation);

class Shell;

class Builder {
public:
    // The file-dialog service: dialog.* operations, native alert and confirm.
    Builder& register_dialogs();
    // The opener service: opener.* operations, links handed to the system.
    Builder& register_opener();
    Builder& manage(AppState state);
    Builder& dispatcher(Dispatcher dispatcher);
    // The files the program was started with, handed to the page once
    // (app.launch_files).
    Builder& launch_files(std::vector<std::string> files);

    // Fails when no state or no dispatcher was given, or when the host cannot
    // be created (no display).
    Result<std::unique_ptr<Shell>> build(Context context);

private:
    bool m_dialogs = false;
    bool m_opener = false;
    std::optional<AppState> m_state;
    std::optional<Dispatcher> m_dispatcher;
    std::vector<std::string> m_launch_files;
};

class Shell {
public:
    ~Shell();
    // Creates the window, runs the event loop until the window has closed,
    // then lets a running command finish.
    Result<void> run();

private:
    friend class Builder;
    Shell(std::unique_ptr<Host> host, Context context, AppState state, Dispatcher dispatcher);
    void serve(std::string_view path, ServeResponder respond);
    void add_core_operations();

    std::unique_ptr<Host> m_host;
    Context m_context;
    AppState m_state;
    Dispatcher m_dispatcher;
    OperationRouter m_router;
    BinaryReplyStore m_binary_replies;
    // Set by export.cancel on the UI thread, read by export_slices on the
    // command thread; outlives both.
    CancelToken m_export_cancel;
    // Set by window.set_close_guard, read when the window system asks to close.
    CloseGuard m_close_guard;
    // The files the program was started with, until the page takes them.
    std::vector<std::string> m_launch_files;
    std::unique_ptr<class DocumentService> m_documents;
    std::unique_ptr<class PageFileService> m_page_files;
    std::unique_ptr<class TemplateService> m_templates;
    std::unique_ptr<class EstimateService> m_estimates;
    std::unique_ptr<class Bridge> m_bridge;
};

}  // namespace vantilo::shell
