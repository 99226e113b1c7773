/*
 * Answers the two settings commands by passing the context's config path to the config store and
 * turning its result into a Reply.
 */
#include "commands/handlers.h"
#include "commands/config_store.h"

namespace vantilo {

Reply handle_load_config(const CallContext& context, const Json&) {
    return reply_from(load_config_file(context.state.config_path));
}

Reply handle_save_config(const CallContext& context, const Json& args) {
    wire::ArgReader reader("save_config", args);
    AppConfig config;
    // A missing or undecodable record ends here, before the settings file is touched.
    if (!reader.required("config", config))
        return Reply::failure(reader.failure());
    return reply_from(save_config_file(context.state.config_path, config));
}

}  // namespace vantilo
