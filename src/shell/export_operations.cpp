/*
 * The handler keeps a reference to `token`, which must therefore outlive the router's use of it.
 */
#include "shell/export_operations.h"

namespace vantilo::shell {

void add_export_operations(OperationRouter& router, CancelToken& token) {
    router.add("export.cancel", [&token](const Json&, OperationReply reply) {
        token.request();
        reply(Reply::result(Json(nullptr)));
    });
}

}  // namespace vantilo::shell
