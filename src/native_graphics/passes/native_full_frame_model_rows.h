#pragma once

// What the models build reuses between frames: the equality of two item
// draw states, the match of a material row against a draw's new
// parameters (camera constants rebuilt from them), and the checks and
// copies that put a fresh bone palette into a copy of a captured
// material's constant buffers. Portable; the thread that builds the models
// frame.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "native_graphics/materials/native_scene_material_program.h"
#include "native_graphics/scene/native_pass_camera.h"

namespace qel::native {

struct NativeFullFrameTextureBinding {
  std::shared_ptr<const void> texture;
  std::uint32_t slot = 0;
  std::array<std::uint8_t, 3> flags{};
};

// An item's recorded draw state: plain words, two shared objects and
// sixteen texture bindings. Named apart from the models build's per-item
// state (native_model_item_states.h): two types of one name in one program
// would share their implicit members.
struct NativeFullFrameItemDrawState {
  std::array<std::uint32_t, 16> words{};
  std::shared_ptr<const void> first;
  std::shared_ptr<const void> second;
  std::array<NativeFullFrameTextureBinding, 16> textures{};
};

// Every field equal; shared references by the object they refer to.
// Nothing calls it yet: the models build keeps its draw states inside its
// captured materials and compares those by identity.
bool SameNativeFullFrameModelItemState(const NativeFullFrameItemDrawState& a, const NativeFullFrameItemDrawState& b);

// A material row: its parameters in key order (kind = register class,
// flag = per-frame byte) and which of them the camera recomputes.
struct NativeFullFrameModelRowState {
  std::vector<NativeMaterialConstantRecord> parameters;
  std::vector<std::uint8_t> dynamic;
  bool has_dynamic = false;
};

// The row serves the new parameters: static ones equal in every field,
// dynamic ones equal but for their bytes' values; with dynamic ones the
// camera is rebuilt from the new constants into `camera_out` (none
// without bindings).
bool MatchNativeFullFrameModelRow(const NativeFullFrameModelRowState& row,
                                  std::span<const NativeMaterialConstantRecord> parameters,
                                  const std::vector<NativeCameraBindingGroup>* bindings,
                                  NativeConstantCamera& camera_out);

// Where a palette was written: stage (0 vertex, 1 pixel), constant slot,
// byte offset and length.
struct NativePaletteWrittenRange {
  std::uint32_t stage = 0;
  std::uint32_t slot = 0;
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
};

// A captured constant buffer; each matrix binding's second word is the
// byte offset of a 64-byte captured matrix.
struct NativeCapturedConstantBuffer {
  std::uint32_t stage = 0;
  std::uint32_t slot = 0;
  std::vector<std::uint8_t> bytes;
  std::vector<std::array<std::uint32_t, 3>> matrices;
};

// The bytes of an upload the constant's `registers` take: 16 per
// register. Throws "native material shader changed register requirements"
// for shorter data, or longer data without `allow_longer`.
std::uint64_t NativePaletteUploadBytes(std::uint32_t registers, std::uint64_t data_bytes, bool allow_longer);

// A stage's constant image of a slot, empty when the stage has none.
using NativePaletteImage = std::function<std::span<const std::uint8_t>(std::uint32_t stage, std::uint32_t slot)>;

// Copies each written range from its stage's image into the buffer of the
// same stage and slot. Throws "native palette capture image missing" when
// image or buffer is missing, their sizes differ or the range leaves the
// image, and "native palette capture cannot replace a captured matrix"
// when it overlaps a captured matrix.
void ReplaceNativePaletteRanges(std::span<const NativePaletteWrittenRange> ranges, const NativePaletteImage& image,
                                std::vector<NativeCapturedConstantBuffer>& buffers);

}  // namespace qel::native
