/*
 * Takes a UI pass as Begin, then any number of BeginBatch, Draw and EndBatch rounds, then End. A
 * non-null draw_context() marks an open pass and batch_open_ an open batch; Begin, Draw and the
 * batch calls throw when they come out of that order. A target must be set before Begin, which
 * compares its size with the context's. Batch data is checked, uploaded and drawn through
 * renderer_, recorded into whatever UiRecorder returns.
 */
#include "native_graphics/ui/native_backend_immediate_drawer.h"

#include <stdexcept>
#include <utility>
#include <vector>

namespace qel::native {
namespace {

static_assert(sizeof(kuv::ui::ImmediateVertex) == sizeof(NativeUiVertex));

// Local to this source, so the dynamic_cast in Draw yields null for the texture class of another
// kind of drawer.
class Texture final : public kuv::ui::ImmediateTexture {
 public:
  Texture(std::uint32_t width, std::uint32_t height, NativeBackendUiTexture texture,
          const NativeBackendUiRenderer& owner)
      : ImmediateTexture(width, height), payload(std::move(texture)), renderer(&owner) {}

  NativeBackendUiTexture payload;
  // A texture of another drawer names another back end's objects.
  const NativeBackendUiRenderer* renderer;
};

}  // namespace

// renderer_ is built from backend_, not from the moved-from parameter, so backend_ must stay
// declared before it. A null back end makes the renderer throw std::invalid_argument.
NativeBackendImmediateDrawer::NativeBackendImmediateDrawer(std::shared_ptr<NativeRenderBackend> backend,
                                                           const NativeBackendUiShaderCode& code)
    : backend_(std::move(backend)), renderer_(backend_.get(), code) {}

NativeBackendImmediateDrawer::~NativeBackendImmediateDrawer() = default;

// Null is accepted here, but the next Begin then throws.
void NativeBackendImmediateDrawer::SetTarget(NativeBackendRenderTarget* target) {
  if (draw_context()) throw std::runtime_error("backend UI target changed during drawing");
  target_ = target;
}

std::unique_ptr<kuv::ui::ImmediateTexture> NativeBackendImmediateDrawer::CreateTexture(
    std::uint32_t width, std::uint32_t height, kuv::ui::ImmediateTextureFilter filter, bool repeat,
    const std::uint8_t* pixels) {
  const bool linear = NativeUiTextureRequestIsLinear(width, height, filter, pixels);
  // Widened before multiplying: in 32 bits 32768 x 32768 x 4 would wrap to 0.
  const std::size_t size = static_cast<std::size_t>(width) * height * 4;
  NativeBackendUiTexture payload = renderer_.CreateTexture(width, height, {pixels, size}, linear, repeat);
  return std::make_unique<Texture>(width, height, std::move(payload), renderer_);
}

void NativeBackendImmediateDrawer::Begin(kuv::ui::UIDrawContext& context, float coordinate_width,
                                         float coordinate_height) {
  if (draw_context()) throw std::runtime_error("native UI Begin nested");
  CheckNativeUiCoordinateSpace(context, coordinate_width, coordinate_height);
  if (!target_ || target_->Width() != context.width() || target_->Height() != context.height()) {
    throw std::runtime_error("backend UI target dimensions mismatch");
  }
  batch_open_ = false;
  ImmediateDrawer::Begin(context, coordinate_width, coordinate_height);
}

void NativeBackendImmediateDrawer::BeginBatch(const kuv::ui::ImmediateDrawBatch& batch) {
  if (!draw_context() || batch_open_) throw std::runtime_error("native UI batch lifecycle violation");
  // Must run before NativeUiBatchIndices, which builds its span from the batch without checking
  // the count or the pointer.
  const std::vector<NativeUiVertex> vertices = NativeUiBatchVertices(batch);
  renderer_.UploadBatch(UiRecorder(), vertices, NativeUiBatchIndices(batch));
  batch_open_ = true;
}

void NativeBackendImmediateDrawer::Draw(const kuv::ui::ImmediateDraw& draw) {
  if (!draw_context() || !batch_open_) throw std::runtime_error("native UI draw outside batch");
  CheckNativeUiDraw(draw);
  const NativeBackendUiTexture* payload = nullptr;
  if (draw.texture) {
    const auto* texture = dynamic_cast<const Texture*>(draw.texture);
    if (!texture || texture->renderer != &renderer_) {
      throw std::runtime_error("native UI received a foreign SDK texture");
    }
    payload = &texture->payload;
  }
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Nothing is left to draw once the scissor is empty; a foreign texture has already thrown by
  // then.
  if (!ScissorToRenderTarget(draw, left, top, width, height)) return;

  renderer_.Draw(UiRecorder(), *target_, coordinate_width(), coordinate_height(),
                 NativeUiDrawCommandFor(draw, left, top, width, height, payload));
}

void NativeBackendImmediateDrawer::EndBatch() {
  if (!draw_context() || !batch_open_) throw std::runtime_error("native UI batch end without begin");
  batch_open_ = false;
  // Empty spans reset the renderer's vertex count and indices but keep its buffers for the next
  // batch.
  renderer_.UploadBatch(UiRecorder(), {}, {});
}

void NativeBackendImmediateDrawer::End() {
  batch_open_ = false;
  ImmediateDrawer::End();
}

NativeBackendRecorder& NativeBackendImmediateDrawer::UiRecorder() {
  // Looked up on each call, so a tap that is set or removed between calls takes effect at the next
  // one.
  NativeBackendRecorder& recorder = backend_->Recorder(0);
  NativeBackendRecorderTap* tap = backend_->recorder_tap;
  if (!tap) return recorder;
  tap->SetTarget(&recorder);
  return *tap;
}

}  // namespace qel::native
