#pragma once

// The per-pass constants the native passes write into a material's
// constant entries: the world's two animated constants (the camera's
// matrices: passes/native_pass_camera). Values are stored as big-endian
// floats, the form the entries keep.

#include <cstdint>

#include "native_graphics/bridge/scene/native_producer_records.h"
#include "native_graphics/materials/native_scene_material_program.h"
#include "native_graphics/scene/native_pass_camera.h"
#include "native_graphics/scene/native_scene_pass_camera.h"

namespace qel::native {

// "m_WaterTime" (the animation's pattern) or "g_SignalBrightness" (10 when
// flag 0x40 is set, else 0) as (value, 0, 0, 1) into a class-1 entry of
// exactly 16 bytes (else "native pass animation extent: <name> bytes=<n>").
// False for any other entry.
bool ApplyNativePassAnimationConstant(const NativeScenePassAnimation& animation, NativeMaterialConstantRecord& entry);

bool IsNativePassAnimationConstant(const NativeMaterialConstantRecord& entry);

}  // namespace qel::native
