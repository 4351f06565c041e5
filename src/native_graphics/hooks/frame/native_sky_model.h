#pragma once

// The guest's current sky object turned into the draws of one view: the
// object checked, its hierarchy posed around the camera, its model's mesh
// and batch layout decoded (kept between views while its words and buffer
// publications hold), and one draw per mesh, batch and material pass with
// the running render state of the pass records' overrides. Reads guest
// memory without the bridge locks; takes the given mutex for each
// published-buffer lookup alone.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "native_graphics/bridge/native_bone_worlds.h"
#include "native_graphics/bridge/native_model_node_worlds.h"
#include "native_graphics/hooks/frame/native_model_hierarchy.h"
#include "native_graphics/hooks/frame/native_map_effect_list.h"
#include "native_graphics/hooks/frame/native_model_layout_capture.h"
#include "native_graphics/materials/native_material_state.h"
#include "native_graphics/world/native_model_layout.h"

namespace qel::native {

class GuestReader;

inline constexpr std::uint32_t kSkyReleasedOffset = 36;
inline constexpr std::uint32_t kSkyHiddenOffset = 64;
inline constexpr std::uint32_t kSkyWorldOffset = 224;
inline constexpr std::uint32_t kSkyPoseVectorOffset = 384;
// The model instance embedded in the sky: resource, model, skinned byte.
inline constexpr std::uint32_t kSkyModelOffset = 412;
inline constexpr std::uint32_t kSkySkinnedOffset = 424;
inline constexpr std::uint32_t kSkyHierarchyOffset = 428;

// The sky's decoded layout is a model layout of its embedded instance:
// meshes (bone, skinned flag, rigid = bone bound) of batches (pass records,
// stride, declaration, triangle index count, published buffers).
using NativeSkyLayout = NativeModelLayout;
using NativeSkyMesh = NativeModelBatch;
using NativeSkyBatch = NativeModelBatchLayout;

struct NativeSkyLayoutKey {
  std::uint32_t instance = 0;
  std::uint32_t resource = 0;
  std::uint32_t model = 0;
  std::uint32_t pose_vector = 0;
  bool operator==(const NativeSkyLayoutKey&) const = default;
};

struct NativeSkyLayoutCache {
  NativeSkyLayoutKey key;
  std::uint32_t pose_count = 0;
  bool skinned = false;
  std::optional<NativeSkyLayout> layout;
  std::uint64_t layout_decodes = 0;
};

struct NativeSkyDraw {
  std::uint32_t mesh = 0;
  std::uint32_t batch = 0;
  std::uint32_t pass = 0;
  // Into the layout cache: valid until the next view's decode.
  const NativeSkyBatch* layout = nullptr;
  NativeGuestMatrixBytes world{};
  NativeDrawMaterialState render_state;
  std::uint32_t state_last = 0;
  std::uint64_t flags = 0;
};

enum class NativeSkyStatus : std::uint32_t {
  kDraw = 0,
  kNotSky = 2,
  kReleased = 3,
  kHidden = 4,
  kDeclined = 5,
};

struct NativeSkyOutcome {
  NativeSkyStatus status = NativeSkyStatus::kDraw;
  std::string reason;
  std::uint32_t sky = 0;
  NativeModelPose pose;
  std::vector<NativeBonePaletteRow> palette;
  std::vector<NativeSkyDraw> draws;
  NativeDrawMaterialState pass_state;
};

// The draw flags of a render state: bit 0 = bit 1 of its second word, bit
// 8 = bit 2, bits 32 to 34 = bits 4 to 6.
std::uint64_t NativeSkyDrawFlags(const NativeMaterialState& state);

struct NativeSkyViewInputs {
  // The camera's fourth row: the sky follows the camera.
  std::array<float, 4> camera_row{};
  NativeDrawMaterialState pass_state;
  std::uint32_t palette_capacity = 0;
  NativeModelBufferSource buffers;
  bool reuse_off = false;
};

// Steps from the object checks to the draw list. Outcomes 2 to 4 end the
// view silently; every decode, hierarchy or composition failure becomes
// outcome 5 "sky decode failed"; the pose and buffer checks are outcome 5
// with their own texts.
NativeSkyOutcome BuildNativeSkyOutcome(const GuestReader& reader, std::uint32_t sky, const NativeSkyViewInputs& inputs,
                                       NativeModelHierarchyCache& hierarchy, NativeSkyLayoutCache& layouts);

}  // namespace qel::native
