/*
 * Runs a translated guest program as a windowed application, from start-up options to process
 * exit. OnInitialize settles paths, configuration and logging, then graphics, window and overlays,
 * then builds the runtime and loads the XEX, and finally posts the launch to the UI loop. A waiter
 * thread follows the guest's main thread and asks the UI loop to quit when it ends. Overridable
 * hooks run between the steps, and their order matters because each sees only what earlier steps
 * have built. Closing the window ends the process at once, while OnDestroy takes everything apart
 * piece by piece.
 */
#include "kuv_app.h"

#include <cmath>
#include <cstdlib>
#include <system_error>

#include <spdlog/spdlog.h>

#include "kuv/audio/sdl/sdl_audio_system.h"
#include "kuv/cvar_define.h"
#include "kuv/filesystem.h"
#include "kuv/input/default_input_system.h"
#include "kuv/input/input_system.h"
#include "kuv/kernel/crt.h"
#include "kuv/kernel/kernel.h"
#include "kuv/log_capture_sink.h"
#include "kuv/logging.h"
#include "kuv/message_box.h"
#include "kuv/runtime/function_table.h"
#include "kuv/runtime_options.h"
#include "kuv/system/gpu_plugin.h"
#include "kuv/system/graphics_system.h"
#include "kuv/system/kernel_state.h"
#include "kuv/ui/achievement_dialogs.h"
#include "kuv/ui/binds.h"
#include "kuv/ui/console_dialog.h"
#include "kuv/ui/debug_overlay_dialog.h"
#include "kuv/ui/imgui_drawer.h"
#include "kuv/ui/immediate_drawer.h"
#include "kuv/ui/settings_dialog.h"
#include "kuv/ui/windowed_app_context.h"
#include "kuv/utf8_path.h"
#include "kuv_hard_exit.h"

KUV_DEFINE_string(gpu_plugin, "", "GPU",
                  "GPU emulation plugin to load at startup (e.g. 'xenos'); empty disables GPU emulation",
                  .lifecycle(kuv::cvar::Lifecycle::kStartup));

namespace kuv {
namespace {

// The comparison is unsigned, so statuses such as 0x80000000 and 0xC0000000 count as failures too.
constexpr std::uint32_t kFailureStatus = 0x40000000;
// These must match the names registered in SetupOverlays, because OnDestroy unregisters the binds
// from this list.
constexpr const char* kBindNames[] = {"bind_debug_overlay", "bind_console", "bind_settings", "bind_achievements"};

spdlog::logger& Core() { return *GetLogger("core"); }

std::filesystem::path OptionPath(const cvar::StringValue& value) {
  const std::string text = value.Get();
  // An empty path means the option was not set; SetupEnvironment tests for that before filling in
  // its defaults.
  return text.empty() ? std::filesystem::path{} : PathFromUtf8(text);
}

// A path's narrow text, as messages and log lines show it.
std::string Narrow(const std::filesystem::path& path) { return path.string(); }

bool FailedStatus(std::uint32_t status) { return status >= kFailureStatus; }

void ShowError(const std::string& text) {
  Core().error("{}", text);
  ShowSimpleMessageBox(kMessageBoxError, text);
}

// Part of the guest path after its drive prefix, as a folder-relative path.
std::filesystem::path HostRelativeGuestPath(std::string guest_path) {
  // For example, "game:\maps\a.xex" becomes "maps/a.xex". A path with neither prefix keeps its
  // full text, and only its separators change.
  if (guest_path.size() > 5 && guest_path.starts_with("game:\\")) {
    guest_path.erase(0, 6);
  } else if (guest_path.size() > 2 && guest_path.starts_with("d:\\")) {
    guest_path.erase(0, 3);
  }
  for (char& c : guest_path) {
    if (c == '\\') c = '/';
  }
  return PathFromUtf8(guest_path);
}

// Closes the dialog if there is one, otherwise makes it. If make returns null, the member stays
// empty and the next toggle tries again.
template <typename Dialog, typename Make>
void ToggleDialog(std::unique_ptr<Dialog>& member, Make make) {
  if (member) {
    // The member is emptied before the dialog is destroyed, so code that runs during destruction
    // already sees the overlay as closed.
    std::unique_ptr<Dialog> closing = std::move(member);
    closing.reset();
    return;
  }
  member = make();
}

}  // namespace

KuvApp::KuvApp(ui::WindowedAppContext& context, std::string name, const PPCImageInfo& image_info,
               std::string positional_usage)
    : WindowedApp(context, std::move(name), std::move(positional_usage)), image_info_(image_info) {}

KuvApp::~KuvApp() = default;

// Returning false reports a failed start. When OnFinalizePaths gives no paths the result is still
// true: the window stays up, and the resume callback later does the two remaining steps.
bool KuvApp::OnInitialize() {
  if (!SetupEnvironment()) return false;
  if (!SetupPresentation()) return false;
  Core().debug("Start-up step: OnFinalizePaths");
  std::optional<PathConfig> paths = OnFinalizePaths(path_config_, MakeResumeCallback());
  if (!paths) return true;  // resumed later through the callback
  if (!ConstructRuntime(*paths)) return false;
  LaunchModule();
  return true;
}

// The order is fixed by what each step needs: the paths give the location of the config file, and
// the config file may set the log options, so logging is set up after both.
bool KuvApp::SetupEnvironment() {
  const std::filesystem::path executable_folder = filesystem::GetExecutableFolder();
  PathConfig paths;
  paths.game_data_root = OptionPath(FLAGS_game_data_root_storage_());
  paths.user_data_root = OptionPath(FLAGS_user_data_root_storage_());
  paths.update_data_root = OptionPath(FLAGS_update_data_root_storage_());
  paths.cache_root = OptionPath(FLAGS_cache_root_storage_());
  paths.metadata_root = OptionPath(FLAGS_metadata_root_storage_());
  // The defaults are filled in before ConfigurePaths runs. A hook that moves user_data_root
  // therefore has to move cache_root as well if the cache is to follow it.
  if (paths.user_data_root.empty()) paths.user_data_root = filesystem::GetUserFolder() / name();
  if (paths.cache_root.empty()) paths.cache_root = paths.user_data_root / "cache";
  paths.config_path = executable_folder / (name() + ".toml");

  Core().debug("Start-up step: ConfigurePaths");
  ConfigurePaths(paths);
  game_data_root_ = paths.game_data_root;
  user_data_root_ = paths.user_data_root;
  update_data_root_ = paths.update_data_root;
  cache_root_ = paths.cache_root;
  metadata_root_ = paths.metadata_root;
  config_path_ = paths.config_path;
  path_config_ = paths;

  const bool config_exists = std::filesystem::exists(config_path_);  // throws on errors but "not found"
  if (config_exists) cvar::LoadConfig(config_path_);

  const std::string log_file = FLAGS_log_file_storage_().Get();
  std::string level = FLAGS_log_level_storage_().Get();
  // The verbose option only replaces the level "info": with "warn" set explicitly, the level stays
  // "warn".
  if (FLAGS_log_verbose_storage_() && level == "info") level = "trace";
  LogConfig log_config = BuildLogConfig(log_file.empty() ? nullptr : log_file.c_str(), level,
                                        ParseCategoryLevelsFromConfig(config_path_));
  // Without a log file of its own, the log goes to a "logs" folder beside the executable under the
  // application's name.
  if (log_file.empty()) {
    log_config.app_name = name();
    log_config.log_folder = Narrow(executable_folder / "logs");
  }
  InitLogging(log_config);
  RegisterLogLevelCallback();

  // The sink is attached this early so that the console overlay, which is made much later, can
  // also show start-up messages.
  log_capture_sink_ = std::make_shared<LogCaptureSink>();
  AddSink(log_capture_sink_);

  Core().debug("Start-up step: StartDiagnostics");
  StartDiagnostics();

  if (config_exists) Core().debug("Loaded config: {}", Narrow(config_path_));
  Core().debug("{} starting", name());
  if (!game_data_root_.empty()) Core().debug("  Game directory: {}", Narrow(game_data_root_));
  if (!user_data_root_.empty()) Core().debug("  User data:      {}", Narrow(user_data_root_));
  if (!update_data_root_.empty()) Core().debug("  Update data:    {}", Narrow(update_data_root_));
  Core().debug("  Cache root:     {}", Narrow(cache_root_));
  if (!metadata_root_.empty()) Core().debug("  Metadata root:  {}", Narrow(metadata_root_));
  return true;
}

bool KuvApp::SetupPresentation() {
  runtime_config_.gpu_plugin_name = FLAGS_gpu_plugin_storage_().Get();
  // The factories are only stored here and go to the runtime in ConstructRuntime. Setting them
  // before OnPreSetup lets the hook replace them.
  runtime_config_.audio_system_factory = [](runtime::FunctionDispatcher* dispatcher) {
    return audio::sdl::SDLAudioSystem::Create(dispatcher);
  };
  runtime_config_.input_system_factory = [](bool flag) { return input::CreateDefaultInputSystem(flag); };
  runtime_config_.kernel_initializer = kernel::InitializeKernel;

  Core().debug("Start-up step: OnPreSetup");
  OnPreSetup(runtime_config_);

  // A graphics system supplied by OnPreSetup takes precedence over the plugin option. With
  // neither, the program goes on without GPU emulation.
  if (!runtime_config_.graphics_system && !runtime_config_.gpu_plugin_name.empty()) {
    runtime_config_.graphics_system = system::LoadGpuPlugin(runtime_config_.gpu_plugin_name, "any");
    if (!runtime_config_.graphics_system) {
      ShowError(fmt::format("Failed to load GPU plugin '{}'. See log for details.", runtime_config_.gpu_plugin_name));
      return false;
    }
  }
  // A borrowed pointer: runtime_config_ keeps the owner until ConstructRuntime moves the
  // configuration into the runtime.
  system::IGraphicsSystem* graphics = runtime_config_.graphics_system.get();
  if (graphics) {
    const std::uint32_t status = graphics->SetupPresentation(app_context());
    if (FailedStatus(status)) {
      Core().error("Graphics presentation setup failed: {:08X}", status);
      return false;
    }
  }

  window_ = ui::Window::Create(app_context(), name(), 1280, 720);
  if (!window_) {
    Core().error("Failed to create window");
    window_failure_ = "no window system is available";
    return false;
  }
  window_->SetTitle(name() + " [kuvglue-v0.10.0.0-dev.unknown-Release]");
  // The listeners are added before Open, so the application is already listening while the window
  // opens.
  window_->AddListener(this);
  window_->AddInputListener(this, 0);
  if (FLAGS_fullscreen_storage_()) window_->SetFullscreen(true);
  // Runs on the thread that changes the option (a console command or a
  // configuration reload may be on another); the window belongs to the UI
  // thread, so the change is applied there.
  fullscreen_callback_id_ = cvar::RegisterChangeCallback("fullscreen", [this](std::string_view, std::string_view value) {
    // Exactly these three spellings turn fullscreen on; any other text, "TRUE" included, turns it
    // off.
    const bool fullscreen = value == "1" || value == "yes" || value == "true";
    auto apply = [this, fullscreen] {
      // A deferred call can run after OnDestroy has released the window, so the pointer is tested
      // when the call runs and not when it is posted.
      if (window_) window_->SetFullscreen(fullscreen);
    };
    if (app_context().IsInUIThread()) {
      apply();
    } else {
      app_context().CallInUIThreadDeferred(std::move(apply));
    }
  });
  if (!window_->Open()) {
    window_failure_ = window_->open_failure();
    Core().error("Failed to open the window: {}", window_failure_);
    return false;
  }

  // Overlays need an immediate drawer. Without graphics it comes from the hook, whose default
  // gives none; with graphics it comes from the UI provider. A graphics system without a presenter
  // gets neither drawer nor overlays.
  if (!graphics) {
    Core().debug("Start-up step: OnCreateImmediateDrawer");
    immediate_drawer_ = OnCreateImmediateDrawer();
    if (immediate_drawer_) SetupOverlays(nullptr, immediate_drawer_.get());
  } else if (ui::Presenter* presenter = graphics->presenter()) {
    if (system::GraphicsUIProvider* provider = graphics->ui_provider()) immediate_drawer_ = provider->CreateImmediateDrawer();
    if (immediate_drawer_) {
      immediate_drawer_->SetPresenter(presenter);
      SetupOverlays(presenter, immediate_drawer_.get());
    }
    // The window gets the presenter even when no drawer could be made, so only the overlays are
    // lost then.
    window_->SetPresenter(presenter);
  }
  return true;
}

void KuvApp::SetupOverlays(ui::Presenter* presenter, ui::ImmediateDrawer* immediate_drawer) {
  // The old drawer is destroyed first; a plain assignment would build the new one while the old
  // one still exists.
  imgui_drawer_.reset();
  imgui_drawer_ = std::make_unique<ui::ImGuiDrawer>(
      window_.get(), 64, [this](ImFontAtlas& atlas) { SetupFonts(atlas); },
      [this](ImGuiStyle& style, ui::UIStyle& ui_style) { SetupStyle(style, ui_style); });
  imgui_drawer_->SetPresenter(presenter);
  imgui_drawer_->SetImmediateDrawer(immediate_drawer);

  // The binds only register keys here. Each dialog is built when its key is pressed and uses the
  // drawer, sink and path held at that moment.
  ui::RegisterBind("bind_debug_overlay", "F3", "Toggle debug overlay", [this] {
    ToggleDialog(debug_overlay_, [this] {
      return std::make_unique<ui::DebugOverlayDialog>(imgui_drawer_.get(), frame_stats_provider_);
    });
  });
  ui::RegisterBind("bind_console", "Backtick", "Toggle console overlay", [this] {
    ToggleDialog(console_dialog_,
                 [this] { return std::make_unique<ui::ConsoleDialog>(imgui_drawer_.get(), log_capture_sink_); });
  });
  ui::RegisterBind("bind_settings", "F4", "Toggle settings overlay", [this] {
    ToggleDialog(settings_dialog_,
                 [this] { return std::make_unique<ui::SettingsDialog>(imgui_drawer_.get(), config_path_); });
  });
  ui::RegisterBind("bind_achievements", "F7", "Toggle achievements overlay",
                   [this] { ToggleDialog(achievements_overlay_, [this] { return CreateAchievementsOverlay(); }); });

  Core().debug("Start-up step: OnCreateDialogs");
  OnCreateDialogs(imgui_drawer_.get());
}

// The achievement toast is left out on purpose: it is no overlay the user opens, so it must not
// affect the game's input.
bool KuvApp::any_overlay_open() const {
  return debug_overlay_ || console_dialog_ || settings_dialog_ || achievements_overlay_;
}

std::unique_ptr<ui::AchievementsOverlayDialog> KuvApp::CreateAchievementsOverlay() {
  // The key bind exists before the runtime does. Until everything needed is there, the null result
  // makes the key do nothing.
  if (!runtime_ || !runtime_->kernel_state() || !imgui_drawer_ || !immediate_drawer_) return nullptr;
  // The kernel has no achievement manager yet; the overlay then lists none.
  return std::make_unique<ui::AchievementsOverlayDialog>(imgui_drawer_.get(), immediate_drawer_.get(),
                                                         runtime_.get(), nullptr);
}

std::unique_ptr<ui::AchievementToastDialog> KuvApp::CreateAchievementToast() {
  if (!imgui_drawer_ || !immediate_drawer_ || !runtime_) return nullptr;
  return std::make_unique<ui::AchievementToastDialog>(imgui_drawer_.get(), immediate_drawer_.get(), runtime_.get());
}

// Reached from OnInitialize or from the resume callback. On failure it returns false without
// undoing the steps already taken; OnDestroy releases what they left.
bool KuvApp::ConstructRuntime(const PathConfig& paths) {
  if (paths.game_data_root.empty()) {
    ShowError("--game_data_root was not provided.");
    return false;
  }
  // A path that names a file is refused in the same way as a missing one.
  if (!std::filesystem::is_directory(std::filesystem::status(paths.game_data_root))) {
    ShowError(fmt::format("--game_data_root does not exist: {}", Narrow(paths.game_data_root)));
    return false;
  }
  // The paths are stored again because OnFinalizePaths or the resume callback may have changed
  // them since SetupEnvironment.
  game_data_root_ = paths.game_data_root;
  user_data_root_ = paths.user_data_root;
  update_data_root_ = paths.update_data_root;
  cache_root_ = paths.cache_root;
  metadata_root_ = paths.metadata_root;
  // An earlier runtime is destroyed before its successor is constructed, so two never exist
  // together.
  runtime_.reset();
  runtime_ = std::make_unique<Runtime>(game_data_root_, user_data_root_, update_data_root_, cache_root_, metadata_root_);
  runtime_->set_app_context(&app_context());
  if (window_) runtime_->set_window(window_.get());
  if (imgui_drawer_) runtime_->set_imgui_drawer(imgui_drawer_.get());

  // The configuration is moved away here, so later code gets the graphics system from runtime_
  // instead.
  const std::uint32_t setup_status = runtime_->Setup(image_info_, std::move(runtime_config_));
  if (FailedStatus(setup_status)) {
    Core().error("Runtime setup failed: {:08X}", setup_status);
    return false;
  }
  // The cast gives null for an input system of another type, and then neither the window nor the
  // active callback is attached.
  auto* input = dynamic_cast<input::InputSystem*>(runtime_->input_system());
  if (window_ && input) input->AttachWindow(window_.get());
  if (image_info_.image_ready_hook) image_info_.image_ready_hook(runtime_->kernel_state());
  if (imgui_drawer_ && input) {
    // The runtime may ask from another thread; the answer only reads flags.
    input->SetActiveCallback([this] {
      // The answer is false only while an overlay is open and ImGui wants the mouse. An open
      // overlay that the mouse is not using leaves input active.
      if (!any_overlay_open()) return true;
      return !(imgui_drawer_ && imgui_drawer_->want_capture_mouse());
    });
  }

  std::string guest_path = "game:\\default.xex";
  Core().debug("Start-up step: OnSelectEntrypoint");
  OnSelectEntrypoint(guest_path);
  // The host path serves only to check that the file exists and to name it in the error; the
  // runtime loads by the guest path.
  const std::filesystem::path host_path = game_data_root_ / HostRelativeGuestPath(guest_path);
  if (!std::filesystem::is_regular_file(std::filesystem::status(host_path))) {
    ShowError(fmt::format("Entrypoint XEX not found: {}", Narrow(host_path)));
    return false;
  }
  const std::uint32_t load_status = runtime_->LoadXexImage(guest_path);
  if (FailedStatus(load_status)) {
    // The words first: a status code alone tells the user nothing.
    ShowError(fmt::format("Failed to load XEX ({}): {} ({:08X})", guest_path, runtime_->load_error(), load_status));
    return false;
  }
  // The path is captured by value because the local variable is gone when the handler runs. The
  // handler also holds this, which is why OnDestroy clears it.
  runtime::SetUntranslatedCallHandler([this, guest_path](std::uint32_t address) {
    // On the guest thread: the report belongs to the UI thread.
    const std::string message = fmt::format(
        "The game called the guest function {:08X} of {}, which has no translated code, and cannot go on. The game "
        "image is damaged or incomplete, or not the one this build was made for.",
        address, guest_path);
    app_context().CallInUIThreadDeferred([this, message] { HandleGuestFatalError(message); });
  });
  Core().debug("Start-up step: OnXexLoaded");
  OnXexLoaded();
  // The heap is made only for images that ask for it, and only after loading has succeeded.
  if (image_info_.uses_kuvcrt_heap == 1 &&
      !kernel::crt::InitHeap(static_cast<std::uint32_t>(FLAGS_kuvcrt_heap_size_mb_storage_()), runtime_->memory())) {
    Core().error("Failed to initialize kuvcrt heap");
    return false;
  }
  Core().debug("Start-up step: OnPostSetup");
  OnPostSetup();
  return true;
}

void KuvApp::OnGuestFatalError(const std::string& message) { ShowError(message); }

// Runs on the UI thread, where the untranslated call handler posts it. The message comes first
// because the rest of the method ends the process.
void KuvApp::HandleGuestFatalError(const std::string& message) {
  if (shutting_down_) return;
  OnGuestFatalError(message);
  // The title cannot go on; whoever started the program must not see a normal end.
  set_closing_exit_code(kGuestFatalExitCode);
  if (window_ && window_->IsOpen()) {
    window_->RequestClose();  // ends the process
  } else {
    // With no open window there is no closing event to end the process, so the same flush and exit
    // happen here.
    FlushLogging();
    HardExitProcess(kGuestFatalExitCode);
  }
}

void KuvApp::LaunchModule() {
  // CallInUIThread would run the body at once when already on the UI thread; deferring it lets
  // OnInitialize return first.
  app_context().CallInUIThreadDeferred([this] { RunLaunchBody(); });
}

void KuvApp::RunLaunchBody() {
  if (module_waiter_.joinable()) return;  // one launch per run
  // An id of 0 means no callback is registered, so the callback is added once and only if a toast
  // could be made.
  if (!achievement_toast_) achievement_toast_ = CreateAchievementToast();
  if (achievement_toast_ && achievement_callback_id_ == 0 && runtime_ && runtime_->kernel_state()) {
    // The manager notifies from the guest's threads; a toast dropped by
    // OnDestroy is never touched.
    std::weak_ptr<ui::AchievementToastDialog> toast = achievement_toast_;
    achievement_callback_id_ = runtime_->kernel_state()->achievement_manager().RegisterNotificationCallback(
        [toast](const system::AchievementEvent& event) {
          if (const auto shown = toast.lock()) shown->ReceiveEvent(event);
        });
  }
  Core().debug("Start-up step: OnPreLaunch");
  OnPreLaunch();
  system::object_ref<system::XThread> thread = runtime_ ? runtime_->PrepareModuleLaunch() : nullptr;
  if (!thread) {
    Core().error("Failed to launch module");
    set_closing_exit_code(kStartFailedExitCode);
    app_context().QuitFromUIThread();
    return;
  }
  // The guest's main thread has been prepared but not resumed, so shader storage and the
  // OnPreResume hook are finished before it runs.
  system::IGraphicsSystem* graphics = runtime_->graphics_system();
  if (graphics && !runtime_->cache_root().empty()) {
    const std::uint32_t title_id = runtime_->kernel_state()->title_id();
    if (title_id != 0) {
      Core().info("Initializing shader storage for title {:08X}...", title_id);
      graphics->InitializeShaderStorage(runtime_->cache_root(), title_id, true);
    }
  }
  Core().debug("Start-up step: OnPreResume");
  OnPreResume(*thread);
  thread->Resume();
  // The waiter takes over the thread reference, so the local variable must not be used after this
  // line.
  module_waiter_ = std::thread(&KuvApp::RunModuleWaiter, this, std::move(thread));
}

void KuvApp::RunModuleWaiter(KuvApp* app, system::object_ref<system::XThread> thread) {
  // An exception here would end the process without a word; report it and
  // let the UI loop end as after a normal exit.
  try {
    // Blocks this helper thread until the guest's main thread ends, so the UI loop stays free
    // meanwhile.
    thread->Wait(0, 0, false, nullptr);
    app->OnModuleExited(*thread);
    Core().info("Execution complete");
  } catch (const std::exception& error) {
    Core().error("Module waiter failed: {}", error.what());
  }
  // Once OnClosing has begun, the process is about to end anyway and no quit is posted. Otherwise
  // the call blocks until the quit has run or the context has closed and emptied its queue.
  if (!app->shutting_down_) {
    app->app_context().CallInUIThread([app] { app->app_context().QuitFromUIThread(); });
  }
}

// The returned function finishes a start that OnFinalizePaths put off. It uses the window and
// calls QuitFromUIThread directly, so it belongs on the UI thread, and this object must still
// exist when it is called.
std::function<void(PathConfig)> KuvApp::MakeResumeCallback() {
  return [this](PathConfig paths) {
    if (shutting_down_) return;
    if (ConstructRuntime(paths)) {
      LaunchModule();
    } else {
      // As when the start fails without the dialog first.
      set_closing_exit_code(kStartFailedExitCode);
      app_context().QuitFromUIThread();
    }
  };
}

void KuvApp::SetFrameStatsProvider(std::function<ui::FrameStats()> provider) {
  frame_stats_provider_ = std::move(provider);
  // A closed overlay gets the new provider when it is next built; an open one has to be told.
  if (debug_overlay_) debug_overlay_->SetFrameStatsProvider(frame_stats_provider_);
}

void KuvApp::OnClosing(ui::UIEvent&) {
  Core().info("Window closing, shutting down...");
  // Set before the title is terminated, so that a waiter woken by the termination does not also
  // ask the loop to quit.
  shutting_down_ = true;
  if (runtime_ && runtime_->kernel_state()) runtime_->kernel_state()->TerminateTitle();
  Core().info("Title terminated; hard-exiting process.");
  // Flushed by hand because the process ends on the next line and OnDestroy does not get to run.
  FlushLogging();
  HardExitProcess(closing_exit_code_.load());
}

// Start-up may have stopped at any step, so each member is tested before use. Users go before what
// they use: dialogs before the ImGui drawer, that before the immediate drawer, and the runtime
// last.
void KuvApp::OnDestroy() {
  Core().debug("Shutdown step: Teardown");
  Teardown();
  // With the binds gone first, no key press can build a dialog while the drawers are being
  // released.
  for (const char* bind : kBindNames) ui::UnregisterBind(bind);
  // The callback has to be removed while the runtime still exists, since the achievement manager
  // is reached through it.
  if (achievement_callback_id_ != 0 && runtime_ && runtime_->kernel_state()) {
    runtime_->kernel_state()->achievement_manager().UnregisterCallback(achievement_callback_id_);
  }
  achievement_callback_id_ = 0;
  achievement_toast_.reset();
  achievements_overlay_.reset();
  settings_dialog_.reset();
  console_dialog_.reset();
  debug_overlay_.reset();
  if (imgui_drawer_) {
    imgui_drawer_->SetPresenter(nullptr);
    imgui_drawer_->SetImmediateDrawer(nullptr);
    imgui_drawer_.reset();
  }
  if (immediate_drawer_) {
    immediate_drawer_->SetPresenter(nullptr);
    immediate_drawer_.reset();
  }
  if (runtime_) {
    runtime_->set_window(nullptr);
    runtime_->set_imgui_drawer(nullptr);
  }
  if (window_) window_->SetPresenter(nullptr);
  // The waiter uses this object and the guest thread, so it must finish before the window and
  // runtime go. Destroying a std::thread that is still joinable would also terminate the process.
  if (module_waiter_.joinable()) module_waiter_.join();
  Core().debug("Shutdown step: module waiter joined");
  if (fullscreen_callback_id_ != 0) {
    cvar::UnregisterChangeCallback(fullscreen_callback_id_);
    fullscreen_callback_id_ = 0;
  }
  if (window_) {
    // Drivers that listen to the window let it go first: it is destroyed
    // without telling its listeners.
    if (auto* input = runtime_ ? dynamic_cast<input::InputSystem*>(runtime_->input_system()) : nullptr) {
      input->AttachWindow(nullptr);
    }
    window_->RemoveInputListener(this);
    window_->RemoveListener(this);
    window_.reset();
    Core().debug("Shutdown step: window destroyed");
  }
  // The handler holds a pointer to this object and must not outlive it.
  runtime::SetUntranslatedCallHandler({});
  runtime_.reset();
  Core().debug("Shutdown step: runtime destroyed");
}

bool KuvApp::OnCloseRequested(ui::UIEvent& event) { return OnClosingHook(event); }
void KuvApp::OnMonitorChanged(ui::UIEvent& event) { OnWindowEvent4(event); }
void KuvApp::OnVisibilityChanged(ui::UIEvent& event) { OnWindowEvent5(event); }

void KuvApp::OnDpiChanged(ui::UIEvent&) {
  if (!window_) return;
  const float base = static_cast<float>(window_->GetBaseDpi());
  // A DPI of 0 counts as the base value and gives a scale of 1. With a base of 96 and a current
  // DPI of 144 the scale is 1.5.
  const float current = window_->GetDpi() == 0 ? base : static_cast<float>(window_->GetDpi());
  OnScaleChanged(current / base);
}

void KuvApp::OnResize(ui::UIEvent&) {
  if (!window_) return;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // A window that is not open reports a size of 0 by 0 to both hooks.
  if (window_->IsOpen()) {
    width = window_->GetClientPixelWidth();
    height = window_->GetClientPixelHeight();
  }
  OnWindowResized(width, height);
  const double base = window_->GetBaseDpi();
  const double current = window_->GetDpi() == 0 ? base : window_->GetDpi();
  const auto to_units = [&](std::uint32_t pixels) {
    // Converts pixels to units at the base DPI, rounding up: at 144 DPI with a base of 96, 1920
    // pixels become 1280 units, and 1001 become 668.
    return static_cast<std::uint32_t>(std::ceil(static_cast<double>(pixels) * base / current));
  };
  OnWindowSizeChanged(to_units(width), to_units(height));
}

void KuvApp::OnGotFocus(ui::UIEvent&) { OnFocusChanged(true); }
void KuvApp::OnLostFocus(ui::UIEvent&) { OnFocusChanged(false); }
// Key presses reach the overlay toggles through the bind registry that SetupOverlays fills.
void KuvApp::OnKeyDown(ui::KeyEvent& event) { ui::ProcessKeyEvent(event); }

void KuvApp::OnPreSetup(RuntimeConfig&) {}
void KuvApp::OnSelectEntrypoint(std::string&) {}
void KuvApp::OnPostSetup() {}
void KuvApp::OnCreateDialogs(ui::ImGuiDrawer*) {}
void KuvApp::Teardown() {}
void KuvApp::ConfigurePaths(PathConfig&) {}
// The default accepts the paths unchanged, so start-up continues at once. An override that returns
// no value has to call the given function later, or the runtime is never built.
std::optional<PathConfig> KuvApp::OnFinalizePaths(const PathConfig& paths, std::function<void(PathConfig)>) {
  return paths;
}
void KuvApp::SetupFonts(ImFontAtlas&) {}
void KuvApp::SetupStyle(ImGuiStyle&, ui::UIStyle&) {}
void KuvApp::StartDiagnostics() {}
void KuvApp::OnXexLoaded() {}
void KuvApp::OnPreLaunch() {}
void KuvApp::OnPreResume(system::XThread&) {}
void KuvApp::OnModuleExited(system::XThread&) {}
std::unique_ptr<ui::ImmediateDrawer> KuvApp::OnCreateImmediateDrawer() { return nullptr; }
void KuvApp::OnWindowSizeChanged(std::uint32_t, std::uint32_t) {}
void KuvApp::OnWindowResized(std::uint32_t, std::uint32_t) {}
// The result is what OnCloseRequested returns for the request; the default is true.
bool KuvApp::OnClosingHook(ui::UIEvent&) { return true; }
void KuvApp::OnFocusChanged(bool) {}
void KuvApp::OnScaleChanged(float) {}
void KuvApp::OnWindowEvent4(ui::UIEvent&) {}
void KuvApp::OnWindowEvent5(ui::UIEvent&) {}

}  // namespace kuv
