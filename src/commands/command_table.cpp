/*
 * Lists each command's name, the extra input it needs and its handler in one constant array, and
 * hands that out as a view.
 */
#include "commands/command_table.h"

#include <array>

#include "commands/handlers.h"

namespace vantilo {

std::span<const CommandEntry> command_table() {
    // The returned span only points at this array, so the array must be static: a plain local
    // would be gone on return.
    static constexpr std::array kTable = {
        CommandEntry{"open_image", ImplicitInput::None, handle_open_image},
        CommandEntry{"read_image_bytes", ImplicitInput::None, handle_read_image_bytes, handle_read_image_bytes_binary},
        CommandEntry{"crop_image", ImplicitInput::AppState, handle_crop_image},
        CommandEntry{"export_image", ImplicitInput::None, handle_export_image},
        CommandEntry{"resize_image", ImplicitInput::AppState, handle_resize_image},
        CommandEntry{"export_slices", ImplicitInput::AppHandle, handle_export_slices},
        CommandEntry{"load_config", ImplicitInput::AppState, handle_load_config},
        CommandEntry{"save_config", ImplicitInput::AppState, handle_save_config},
    };
    return kTable;
}

}  // namespace vantilo
