#pragma once

// The runtime of a translated title: guest memory, the guest kernel, the
// function table and the host systems (input, audio, graphics) the title
// talks to. One runtime is set up at a time.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "kuv/runtime/image_info.h"
#include "kuv/system/audio_system_interface.h"
#include "kuv/system/graphics_system.h"
#include "kuv/system/input_system_interface.h"
#include "kuv/system/xobject.h"

namespace kuv::memory {
class Memory;
}
namespace kuv::runtime {
class ExportResolver;
class FunctionDispatcher;
}  // namespace kuv::runtime
namespace kuv::system {
class KernelState;
class XThread;
}  // namespace kuv::system
namespace kuv::ui {
class ImGuiDrawer;
class Window;
class WindowedAppContext;
}  // namespace kuv::ui

namespace kuv {

class Runtime;

struct PathConfig {
  std::filesystem::path game_data_root;
  std::filesystem::path user_data_root;
  std::filesystem::path update_data_root;
  std::filesystem::path cache_root;
  std::filesystem::path metadata_root;
  std::filesystem::path config_path;
};

struct RuntimeConfig {
  std::unique_ptr<system::IGraphicsSystem> graphics_system;
  std::string gpu_plugin_name;
  std::function<std::unique_ptr<system::IAudioSystem>(runtime::FunctionDispatcher*)> audio_system_factory;
  // The flag says whether a window exists for keyboard and mouse input.
  std::function<std::unique_ptr<system::IInputSystem>(bool)> input_system_factory;
  std::function<void(Runtime*, system::KernelState*)> kernel_initializer;
  std::uint64_t reserved = 0;
};

class Runtime final {
 public:
  Runtime(std::filesystem::path game_data_root, std::filesystem::path user_data_root,
          std::filesystem::path update_data_root, std::filesystem::path cache_root,
          std::filesystem::path metadata_root);
  // Terminates the title first. Guest threads that do not stop in time keep
  // running, and the guest memory and kernel stay in place for them.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Not owned; the program sets them before Setup and clears them at exit.
  void set_app_context(ui::WindowedAppContext* app_context) { app_context_ = app_context; }
  ui::WindowedAppContext* app_context() const { return app_context_; }
  void set_window(ui::Window* window) { window_ = window; }
  ui::Window* window() const { return window_; }
  void set_imgui_drawer(ui::ImGuiDrawer* imgui_drawer) { imgui_drawer_ = imgui_drawer; }
  ui::ImGuiDrawer* imgui_drawer() const { return imgui_drawer_; }

  // Guest memory, kernel, function table, the kernel initialiser, then the
  // audio and input systems from the factories. A status at or above
  // 0x40000000 is failure (logged).
  std::uint32_t Setup(const PPCImageInfo& image_info, RuntimeConfig&& config);
  // Loads a plain XEX2 image from "game:\..." or "d:\..." (the game folder)
  // at its image base, and records its entry point and title id.
  std::uint32_t LoadXexImage(std::string_view guest_path);
  // Why the last LoadXexImage failed, in words ("not an XEX2 image"); empty
  // after a success.
  const std::string& load_error() const { return load_error_; }
  // The host file of a guest path on "game:\" or "d:\", inside the game
  // folder; none for other devices or names leaving the folder.
  std::optional<std::filesystem::path> GameFilePath(std::string_view guest_path) const;
  // The guest main thread, suspended at the entry point; none without a
  // loaded image or after the first call.
  system::object_ref<system::XThread> PrepareModuleLaunch();

  memory::Memory* memory() const { return memory_.get(); }
  system::KernelState* kernel_state() const { return kernel_state_.get(); }
  runtime::ExportResolver* export_resolver() const { return export_resolver_.get(); }
  runtime::FunctionDispatcher* function_dispatcher() const { return function_dispatcher_.get(); }
  system::IInputSystem* input_system() const { return input_system_.get(); }
  system::IAudioSystem* audio_system() const { return audio_system_.get(); }
  system::IGraphicsSystem* graphics_system() const { return graphics_system_.get(); }
  const std::string& gpu_plugin_name() const { return gpu_plugin_name_; }
  const PPCImageInfo& image_info() const { return image_info_; }

  const std::filesystem::path& game_data_root() const { return game_data_root_; }
  const std::filesystem::path& user_data_root() const { return user_data_root_; }
  const std::filesystem::path& update_data_root() const { return update_data_root_; }
  const std::filesystem::path& cache_root() const { return cache_root_; }
  const std::filesystem::path& metadata_root() const { return metadata_root_; }

  // Of the loaded image; 0 before.
  std::uint32_t entry_point() const { return entry_point_; }
  std::uint32_t title_id() const { return title_id_; }

 private:
  std::filesystem::path game_data_root_;
  std::filesystem::path user_data_root_;
  std::filesystem::path update_data_root_;
  std::filesystem::path cache_root_;
  std::filesystem::path metadata_root_;

  ui::WindowedAppContext* app_context_ = nullptr;
  ui::Window* window_ = nullptr;
  ui::ImGuiDrawer* imgui_drawer_ = nullptr;

  PPCImageInfo image_info_;
  bool set_up_ = false;
  bool function_table_ready_ = false;
  std::string gpu_plugin_name_;
  std::unique_ptr<memory::Memory> memory_;
  std::unique_ptr<runtime::ExportResolver> export_resolver_;
  std::unique_ptr<system::KernelState> kernel_state_;
  std::unique_ptr<runtime::FunctionDispatcher> function_dispatcher_;
  std::unique_ptr<system::IGraphicsSystem> graphics_system_;
  std::unique_ptr<system::IAudioSystem> audio_system_;
  std::unique_ptr<system::IInputSystem> input_system_;

  bool image_loaded_ = false;
  std::string load_error_;
  bool module_launched_ = false;
  std::uint32_t entry_point_ = 0;
  std::uint32_t title_id_ = 0;
};

}  // namespace kuv
