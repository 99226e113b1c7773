#pragma once
// The entry points of the commands: each reads its typed arguments, runs its
// body and turns the outcome into a reply.

#include "bridge/dispatcher.h"

namespace vantilo {

Reply handle_open_image(const CallContext& context, const Json& args);
Reply handle_read_image_bytes(const CallContext& context, const Json& args);
Result<std::vector<std::uint8_t>> handle_read_image_bytes_binary(const CallContext& context, const Json& args);
Reply handle_crop_image(const CallContext& context, const Json& args);
Reply handle_export_image(const CallContext& context, const Json& args);
Reply handle_resize_image(const CallContext& context, const Json& args);
Reply handle_export_slices(const CallContext& context, const Json& args);
Reply handle_load_config(const CallContext& context, const Json& args);
Reply handle_save_config(const CallContext& context, const Json& args);

}  // namespace vantilo
