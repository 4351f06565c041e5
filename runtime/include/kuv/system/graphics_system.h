#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

namespace kuv::ui {
class ImmediateDrawer;
class Presenter;
class WindowedAppContext;
}  // namespace kuv::ui

namespace kuv::system {

// Where a GPU plug-in's UI drawing comes from.
class GraphicsUIProvider {
 public:
  virtual ~GraphicsUIProvider() = default;
  virtual std::unique_ptr<ui::ImmediateDrawer> CreateImmediateDrawer() = 0;
};

// A GPU plug-in's graphics system. No plug-in exists, so nothing derives
// from it yet; the runtime only owns one when given.
class IGraphicsSystem {
 public:
  IGraphicsSystem(const IGraphicsSystem&) = delete;
  IGraphicsSystem& operator=(const IGraphicsSystem&) = delete;
  virtual ~IGraphicsSystem() = default;

  // A status at or above 0x40000000 is failure.
  virtual std::uint32_t SetupPresentation(ui::WindowedAppContext& context) = 0;
  virtual ui::Presenter* presenter() = 0;
  virtual GraphicsUIProvider* ui_provider() = 0;
  virtual void InitializeShaderStorage(const std::filesystem::path& cache_root, std::uint32_t title_id,
                                       bool blocking) = 0;

 protected:
  IGraphicsSystem() = default;
};

}  // namespace kuv::system
