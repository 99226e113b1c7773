#include <array>

#include "bridge/dispatcher.h"
#include "commands/handlers.h"

namespace vantilo {

std::span<const CommandEntry> command_table() {
    static constexpr std::array kTable = {
        CommandEntry{"load_config", ImplicitInput::AppState, handle_load_config},
        CommandEntry{"save_config", ImplicitInput::AppState, handle_save_config},
    };
    return kTable;
}

}  // namespace vantilo
