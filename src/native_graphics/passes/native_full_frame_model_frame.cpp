#include "native_graphics/passes/native_full_frame_model_frame.h"

#include <cstring>
#include <optional>
#include <utility>

#include "native_graphics/scene/native_scene_pass_camera.h"

namespace qel::native {
namespace {

constexpr NativeCameraMatrix kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
constexpr std::size_t kDrawStateSlotBuckets = 8;

bool SameBits(const NativeCameraMatrix& a, const NativeMatrix& b) {
  static_assert(sizeof(NativeCameraMatrix) == sizeof(NativeMatrix));
  return std::memcmp(a.data(), b.data(), sizeof(NativeCameraMatrix)) == 0;
}

}  // namespace

NativeFullFrameModelDrawState::NativeFullFrameModelDrawState()
    : world(kIdentity), view(kIdentity), projection(kIdentity), constant_slots(kDrawStateSlotBuckets) {
  constant_slots.max_load_factor(1.0f);
}

NativeFullFrameModelGroupedDraw& NativeFullFrameModelGroupedDraw::operator=(
    NativeFullFrameModelGroupedDraw&& other) noexcept {
  if (this == &other) return *this;
  instance = std::move(other.instance);
  program = std::move(other.program);
  material = std::move(other.material);
  draws = std::move(other.draws);
  worlds = std::move(other.worlds);
  palette = std::move(other.palette);
  constants = std::move(other.constants);
  objects = std::move(other.objects);
  first = other.first;
  count = other.count;
  sequence = other.sequence;
  bucket = other.bucket;
  blended = other.blended;
  return *this;
}

NativeFullFrameModelFrame::~NativeFullFrameModelFrame() {
  entries.clear();
  attachments.clear();
  for (NativeFullFrameModelMaterialEntry& material : materials) material.material.reset();
}

void RegisterNativeFullFrameModelItem(NativeFullFrameModelFrame& frame, NativeFullFrameModelKey key,
                                      NativeFullFrameModelItem&& item,
                                      std::vector<NativeFullFrameModelDrawState>&& draws,
                                      const NativeScenePassCamera& camera) {
  const std::optional<NativeConstantCamera> rebuilt =
      RecoverNativeCameraFromConstants(item.camera_bindings, item.captured_constants);
  item.camera_matches = rebuilt && SameBits(rebuilt->view, camera.view) &&
                        SameBits(rebuilt->projection, camera.projection) &&
                        (!rebuilt->view_projection || SameBits(*rebuilt->view_projection, camera.view_projection));
  if (!item.camera_matches) item.rebuilt_constants.clear();
  frame.item_map.insert_or_assign(std::move(key), NativeFullFrameModelFiledItem{std::move(item), std::move(draws)});
}

}  // namespace qel::native
