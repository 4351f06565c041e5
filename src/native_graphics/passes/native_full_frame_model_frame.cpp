/*
 * Sets the starting state of a draw, and the move and release order of the records a models frame
 * holds.
 */
#include "native_graphics/passes/native_full_frame_model_frame.h"

#include <utility>

namespace qel::native {
namespace {

constexpr NativeCameraMatrix kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
constexpr std::size_t kDrawStateSlotBuckets = 8;

}  // namespace

NativeFullFrameModelDrawState::NativeFullFrameModelDrawState()
    : world(kIdentity), view(kIdentity), projection(kIdentity), constant_slots(kDrawStateSlotBuckets) {
  // With at least 8 buckets and a load of at most 1, the first 8 constant names go in without a
  // rehash.
  constant_slots.max_load_factor(1.0f);
}

NativeFullFrameModelGroupedDraw& NativeFullFrameModelGroupedDraw::operator=(
    NativeFullFrameModelGroupedDraw&& other) noexcept {
  // Without this test a self-move could empty the lists, since moving a vector onto itself leaves
  // its contents unspecified.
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
  // Members alone would be destroyed from the last declared to the first, which would release
  // entries last; clearing here turns that round.
  entries.clear();
  attachments.clear();
  for (NativeFullFrameModelMaterialEntry& material : materials) material.material.reset();
}

}  // namespace qel::native
