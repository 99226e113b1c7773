#pragma once

namespace vantilo::shell {

// The window icon, drawn at build time: straight (not premultiplied) RGBA,
// rows top to bottom without padding.
struct WindowIcon {
    int width;
    int height;
    const unsigned char* rgba;
};

WindowIcon window_icon();

}  // namespace vantilo::shell
