#include "commands/handlers.h"
#include "commands/slice/export.h"
#include "commands/slice/plan.h"

namespace vantilo {

Reply handle_export_slices(const CallContext& context, const Json& args) {
    auto request = slice::read_export_request(args);
    if (!request)
        return Reply::failure(request.error().text);
    return reply_from(slice::export_slices(request.value(), context.events));
}

}  // namespace vantilo
