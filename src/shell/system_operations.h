#pragma once
// The operations that reach the system around the window: the opener
// (opener.open_url, opener.reveal_item), the user's well-known folders
// (path.home_dir, ...) and the web engine's version (app.shell_version).
// The opener's allow-list is checked here, before the host sees an address.

#include <string>
#include <string_view>

#include "shell/host.h"
#include "shell/operations.h"

namespace vantilo::shell {

// The refusal of an address outside the opener's allow-list.
inline constexpr std::string_view kOpenerRefusalText =
    "not allowed: opener.open_url: only http, https, mailto and tel addresses";

// "cannot open TARGET: CAUSE", for a launch the system refused.
std::string launch_failure_text(const LaunchFailure& failure);

// Hands `url` to the system's handler when the opener's allow-list takes it;
// answers kOpenerRefusalText without calling the host otherwise.
void open_allowed_url(Host& host, const std::string& url, OperationReply reply);

// Adds opener.open_url and opener.reveal_item. `host` must outlive the router.
void add_opener_operations(OperationRouter& router, Host& host);

// Adds path.home_dir, path.desktop_dir, path.document_dir, path.download_dir,
// path.picture_dir, path.temp_dir and app.shell_version. A folder the system
// does not know fails with "OPERATION: the folder is not known on this
// system". `host` must outlive the router.
void add_system_operations(OperationRouter& router, Host& host);

}  // namespace vantilo::shell
