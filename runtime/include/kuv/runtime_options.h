#pragma once

// Options that belong to the runtime itself. The program reads a few of
// them through these accessors and the rest by name.

#include <cstdint>

#include "kuv/cvar_define.h"

KUV_DECLARE_string(game_data_root);
KUV_DECLARE_string(user_data_root);
KUV_DECLARE_string(update_data_root);
KUV_DECLARE_string(cache_root);
KUV_DECLARE_string(metadata_root);
KUV_DECLARE_bool(fullscreen);
KUV_DECLARE_bool(present_letterbox);
KUV_DECLARE_int32(window_width);
KUV_DECLARE_int32(window_height);
KUV_DECLARE_int32(video_mode_width);
KUV_DECLARE_int32(video_mode_height);
KUV_DECLARE_string(hid_mappings_file);
KUV_DECLARE_string(log_file);
KUV_DECLARE_string(log_level);
KUV_DECLARE_bool(log_verbose);
KUV_DECLARE_bool(audio_mute);
KUV_DECLARE_string(input_backend);
KUV_DECLARE_bool(mnk_mode);
KUV_DECLARE_bool(mnk_mouse);
KUV_DECLARE_int32(kuvcrt_heap_size_mb);

namespace kuv {
// Forces the runtime's option unit into a program that links the core
// statically; call it once from code that is always linked.
void LinkRuntimeOptions();
}  // namespace kuv
