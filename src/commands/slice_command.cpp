#include "commands/handlers.h"
#include "commands/slice/export.h"
#include "commands/slice/plan.h"

namespace vantilo {

Reply handle_export_slices(const CallContext& context, const Json& args) {
    // A stop request belongs to the export it was made for: one left from an
    // earlier batch (or made while none ran) must not stop this one.
    if (context.cancel != nullptr)
        context.cancel->clear();
    auto request = slice::read_export_request(args);
    if (!request)
        return Reply::failure(request.error().text);
    if (context.cancel == nullptr)
        return reply_from(slice::export_slices(request.value(), context.events));
    return reply_from(slice::export_slices(request.value(), context.events, *context.cancel));
}

}  // namespace vantilo
