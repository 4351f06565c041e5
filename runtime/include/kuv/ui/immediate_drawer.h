#pragma once

// Drawing of textured, vertex-coloured geometry for the UI layer. A graphics
// back end implements it; calls come in passes:
//   Begin, then any number of (BeginBatch, any number of Draw, EndBatch), End.
// CreateTexture may be called at any time.

#include <cstdint>
#include <memory>

#include "kuv/ui/ui_draw_context.h"

namespace kuv::ui {

class Presenter;

enum class ImmediatePrimitiveType : std::uint32_t {
  kLines = 0,
  kTriangles = 1,
};

enum class ImmediateTextureFilter : std::uint32_t {
  kNearest = 0,
  kLinear = 1,
};

// Subclassed by each drawer; valid only with the drawer that made it.
class ImmediateTexture {
 public:
  virtual ~ImmediateTexture() = default;
  const std::uint32_t width;
  const std::uint32_t height;

 protected:
  ImmediateTexture(std::uint32_t texture_width, std::uint32_t texture_height)
      : width(texture_width), height(texture_height) {}
};

// 20 bytes, the layout of Dear ImGui's vertices.
struct ImmediateVertex {
  // Coordinate-space units, origin top left, y down.
  float x = 0.0f;
  float y = 0.0f;
  float u = 0.0f;
  float v = 0.0f;
  // R, G, B, A bytes in memory order.
  std::uint32_t color = 0xFFFFFFFFu;
};
static_assert(sizeof(ImmediateVertex) == 20);

struct ImmediateDrawBatch {
  const ImmediateVertex* vertices = nullptr;
  std::int32_t vertex_count = 0;
  const std::uint16_t* indices = nullptr;
  std::int32_t index_count = 0;
};

struct ImmediateDraw {
  ImmediatePrimitiveType primitive_type = ImmediatePrimitiveType::kTriangles;
  // Vertices, or indices when the batch has any.
  std::int32_t count = 0;
  std::int32_t index_offset = 0;
  // Added to every index; the first vertex of a non-indexed draw.
  std::int32_t base_vertex = 0;
  // Null: untextured (white).
  ImmediateTexture* texture = nullptr;
  // In coordinate-space units; ignored unless `scissor` is set.
  bool scissor = false;
  float scissor_left = 0.0f;
  float scissor_top = 0.0f;
  float scissor_right = 0.0f;
  float scissor_bottom = 0.0f;
};

class ImmediateDrawer {
 public:
  ImmediateDrawer(const ImmediateDrawer&) = delete;
  ImmediateDrawer& operator=(const ImmediateDrawer&) = delete;
  virtual ~ImmediateDrawer() = default;

  // `pixels`: width * height RGBA8 texels, rows top to bottom without gaps.
  virtual std::unique_ptr<ImmediateTexture> CreateTexture(std::uint32_t width, std::uint32_t height,
                                                          ImmediateTextureFilter filter, bool repeat,
                                                          const std::uint8_t* pixels) = 0;
  // Opens a pass over the context's target in a coordinate space of
  // `coordinate_width` x `coordinate_height` units mapped onto the whole
  // target. Implementations call the base last.
  virtual void Begin(UIDrawContext& context, float coordinate_width, float coordinate_height);
  virtual void BeginBatch(const ImmediateDrawBatch& batch) = 0;
  virtual void Draw(const ImmediateDraw& draw) = 0;
  virtual void EndBatch() = 0;
  // Closes the pass; accepted in every state. Implementations call the base last.
  virtual void End();
  // Around a change of presenter; nothing by default.
  virtual void OnLeavePresenter() {}
  virtual void OnEnterPresenter() {}

  Presenter* presenter() const { return presenter_; }
  void SetPresenter(Presenter* presenter);

 protected:
  ImmediateDrawer() = default;

  // Non-null exactly while a pass is open.
  UIDrawContext* draw_context() const { return draw_context_; }
  float coordinate_width() const { return coordinate_width_; }
  float coordinate_height() const { return coordinate_height_; }

  // The draw's scissor in target pixels, clamped to the target (the whole
  // target without a scissor). False when nothing of the draw can show.
  bool ScissorToRenderTarget(const ImmediateDraw& draw, std::int32_t& left, std::int32_t& top, std::uint32_t& width,
                             std::uint32_t& height) const;

 private:
  Presenter* presenter_ = nullptr;
  UIDrawContext* draw_context_ = nullptr;
  float coordinate_width_ = 0.0f;
  float coordinate_height_ = 0.0f;
};

}  // namespace kuv::ui
