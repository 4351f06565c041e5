/*
 * Defines the runtime's configuration options, each with a name, a default, a category and a help
 * text, some with a constraint on the values they take. Folder, display, input, logging, audio and
 * kernel settings are declared together, and nothing here reads them back. The one function is a
 * link anchor with no work of its own.
 */
#include "kuv/runtime_options.h"

KUV_DEFINE_string(game_data_root, "", "Storage", "Folder holding the guest title's files (default.xex)");
KUV_DEFINE_string(user_data_root, "", "Storage", "Folder for configuration, saves and logs (default: the per-user folder)");
KUV_DEFINE_string(update_data_root, "", "Storage", "Folder holding title updates");
KUV_DEFINE_string(cache_root, "", "Storage", "Folder for caches (default: cache inside the user data folder)");
KUV_DEFINE_string(metadata_root, "", "Storage", "Folder for title metadata");
KUV_DEFINE_bool(fullscreen, false, "Display", "Start in full screen");
KUV_DEFINE_bool(present_letterbox, true, "Display", "Keep the picture's aspect with bars when presenting");
// Zero is a marker here, not a size, so code that opens the window has to replace it before use.
KUV_DEFINE_int32(window_width, 0, "Display", "Window client width in pixels (0 = from the video mode)");
KUV_DEFINE_int32(window_height, 0, "Display", "Window client height in pixels (0 = from the video mode)");
KUV_DEFINE_int32(video_mode_width, 1280, "Display", "Guest video mode width");
KUV_DEFINE_int32(video_mode_height, 720, "Display", "Guest video mode height");
KUV_DEFINE_string(hid_mappings_file, "", "HID", "Controller mapping database (SDL gamecontrollerdb format); empty = built-in");
KUV_DEFINE_string(log_file, "", "Logging", "Log file path (empty = a numbered file in the logs folder)");
// The level names stand twice, in the help text and in the allowed list, and the two must stay in
// step.
KUV_DEFINE_string(log_level, "info", "Logging", "Log level: trace, debug, info, warn, error, critical or off",
                  .allowed({"trace", "debug", "info", "warn", "error", "critical", "off"}));
KUV_DEFINE_bool(log_verbose, false, "Logging", "Log at trace level when the level is info");
KUV_DEFINE_bool(audio_mute, false, "Audio", "Mute audio output");
KUV_DEFINE_string(input_backend, "sdl", "HID",
                  "Controller back end: sdl (SDL gamepads) or xinput (the system's XInput); takes effect after a "
                  "restart");
KUV_DEFINE_bool(mnk_mode, true, "HID", "Runtime keyboard-and-mouse controller emulation");
KUV_DEFINE_bool(mnk_mouse, true, "HID", "Runtime mouse look for keyboard-and-mouse mode");
// The upper bound of 2048 MiB is 2^31 bytes, one more than a signed 32-bit integer holds, so
// convert to bytes in an unsigned or wider type.
KUV_DEFINE_int32(kuvcrt_heap_size_mb, 256, "Kernel", "Size of the guest run-time library heap in MiB",
                 .range(16, 2048));

namespace kuv {
// Empty on purpose: a call from another object file makes the linker keep this one when it comes
// from a static library, and the definitions above with it.
void LinkRuntimeOptions() {}
}  // namespace kuv
