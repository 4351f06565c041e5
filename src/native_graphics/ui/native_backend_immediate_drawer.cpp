#include "native_graphics/ui/native_backend_immediate_drawer.h"

#include <cmath>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

namespace qel::native {
namespace {

static_assert(sizeof(kuv::ui::ImmediateVertex) == sizeof(NativeUiVertex));

class Texture final : public kuv::ui::ImmediateTexture {
 public:
  Texture(std::uint32_t width, std::uint32_t height, NativeBackendUiTexture texture,
          const NativeBackendUiRenderer& owner)
      : ImmediateTexture(width, height), payload(std::move(texture)), renderer(&owner) {}

  NativeBackendUiTexture payload;
  // A texture of another drawer names another back end's objects.
  const NativeBackendUiRenderer* renderer;
};

bool InTargetRange(std::uint32_t size) { return size >= 1 && size <= kNativeUiMaxTargetSize; }

}  // namespace

NativeBackendImmediateDrawer::NativeBackendImmediateDrawer(std::shared_ptr<NativeRenderBackend> backend,
                                                           const NativeBackendUiShaderCode& code)
    : backend_(std::move(backend)), renderer_(backend_.get(), code) {}

NativeBackendImmediateDrawer::~NativeBackendImmediateDrawer() = default;

void NativeBackendImmediateDrawer::SetTarget(NativeBackendRenderTarget* target) {
  if (draw_context()) throw std::runtime_error("backend UI target changed during drawing");
  target_ = target;
}

std::unique_ptr<kuv::ui::ImmediateTexture> NativeBackendImmediateDrawer::CreateTexture(
    std::uint32_t width, std::uint32_t height, kuv::ui::ImmediateTextureFilter filter, bool repeat,
    const std::uint8_t* pixels) {
  const bool linear = filter == kuv::ui::ImmediateTextureFilter::kLinear;
  if ((!linear && filter != kuv::ui::ImmediateTextureFilter::kNearest) || !InTargetRange(width) ||
      !InTargetRange(height) || !pixels) {
    throw std::runtime_error("invalid SDK native UI texture request");
  }
  const std::size_t size = static_cast<std::size_t>(width) * height * 4;
  NativeBackendUiTexture payload = renderer_.CreateTexture(width, height, {pixels, size}, linear, repeat);
  return std::make_unique<Texture>(width, height, std::move(payload), renderer_);
}

void NativeBackendImmediateDrawer::Begin(kuv::ui::UIDrawContext& context, float coordinate_width,
                                         float coordinate_height) {
  if (draw_context()) throw std::runtime_error("native UI Begin nested");
  if (!InTargetRange(context.width()) || !InTargetRange(context.height()) || !std::isfinite(coordinate_width) ||
      !std::isfinite(coordinate_height)) {
    throw std::runtime_error("invalid native UI coordinate space");
  }
  if (!target_ || target_->Width() != context.width() || target_->Height() != context.height()) {
    throw std::runtime_error("backend UI target dimensions mismatch");
  }
  batch_open_ = false;
  ImmediateDrawer::Begin(context, coordinate_width, coordinate_height);
}

void NativeBackendImmediateDrawer::BeginBatch(const kuv::ui::ImmediateDrawBatch& batch) {
  if (!draw_context() || batch_open_) throw std::runtime_error("native UI batch lifecycle violation");
  const auto index_count = static_cast<std::uint32_t>(batch.index_count);
  if (batch.vertex_count < 0 || static_cast<std::uint64_t>(batch.vertex_count) > kNativeUiMaxVertices ||
      index_count > kNativeUiMaxIndices || (batch.vertex_count != 0 && !batch.vertices) ||
      (index_count != 0 && !batch.indices)) {
    throw std::runtime_error("invalid SDK native UI batch");
  }
  std::vector<NativeUiVertex> vertices;
  vertices.reserve(static_cast<std::size_t>(batch.vertex_count));
  for (const kuv::ui::ImmediateVertex& vertex : std::span(batch.vertices, static_cast<std::size_t>(batch.vertex_count))) {
    vertices.push_back({vertex.x, vertex.y, vertex.u, vertex.v, vertex.color});
  }
  const std::span<const std::uint16_t> indices(batch.indices, index_count);
  renderer_.UploadBatch(UiRecorder(), vertices, indices);
  batch_open_ = true;
}

void NativeBackendImmediateDrawer::Draw(const kuv::ui::ImmediateDraw& draw) {
  if (!draw_context() || !batch_open_) throw std::runtime_error("native UI draw outside batch");
  const auto primitive = static_cast<std::uint32_t>(draw.primitive_type);
  if (draw.count < 0 || draw.index_offset < 0 || primitive > 1) {
    throw std::runtime_error("invalid SDK native UI draw");
  }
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
  if (!ScissorToRenderTarget(draw, left, top, width, height)) return;

  NativeUiDrawCommand command;
  command.count = static_cast<std::uint32_t>(draw.count);
  command.index_offset = static_cast<std::uint32_t>(draw.index_offset);
  command.base_vertex = draw.base_vertex;
  // The runtime's primitive type with its low bit inverted.
  command.topology = static_cast<std::uint8_t>(primitive ^ 1u);
  command.scissor = {left, top, left + static_cast<std::int32_t>(width), top + static_cast<std::int32_t>(height)};
  command.texture = payload;
  renderer_.Draw(UiRecorder(), *target_, coordinate_width(), coordinate_height(), command);
}

void NativeBackendImmediateDrawer::EndBatch() {
  if (!draw_context() || !batch_open_) throw std::runtime_error("native UI batch end without begin");
  batch_open_ = false;
  renderer_.UploadBatch(UiRecorder(), {}, {});
}

void NativeBackendImmediateDrawer::End() {
  batch_open_ = false;
  ImmediateDrawer::End();
}

NativeBackendRecorder& NativeBackendImmediateDrawer::UiRecorder() {
  NativeBackendRecorder& recorder = backend_->Recorder(0);
  NativeBackendRecorderTap* tap = backend_->recorder_tap;
  if (!tap) return recorder;
  tap->SetTarget(&recorder);
  return *tap;
}

}  // namespace qel::native
