# The application's identity and its one window: the single place that the
# program, the desktop file and the AppStream metadata take them from.

set(VANTILO_APP_NAME "Vantilo")
set(VANTILO_APP_VERSION "1.0.2610+12")
# The day this version was released, for the AppStream metadata's release entry.
set(VANTILO_APP_RELEASE_DATE "2026-12-14")
set(VANTILO_APP_IDENTIFIER "com.pixvane.app")
set(VANTILO_APP_PACKAGE "pix-vane")
set(VANTILO_APP_AUTHOR "Pixvane")
set(VANTILO_APP_DESCRIPTION "${VANTILO_APP_NAME}")
set(VANTILO_APP_SUMMARY "Cut one image into many slices; crop, scale and re-encode images")

# The window the program opens at start-up. Sizes are logical pixels.
set(VANTILO_WINDOW_LABEL "main")
set(VANTILO_WINDOW_TITLE "${VANTILO_APP_NAME}")
set(VANTILO_WINDOW_WIDTH 1440)
set(VANTILO_WINDOW_HEIGHT 900)
set(VANTILO_WINDOW_MIN_WIDTH 960)
set(VANTILO_WINDOW_MIN_HEIGHT 640)
set(VANTILO_WINDOW_ENTRY "index.html")

# The origin that serves the embedded interface.
set(VANTILO_CONTENT_SCHEME "app")
set(VANTILO_CONTENT_HOST "localhost")
