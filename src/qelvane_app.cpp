/*
 * Carries the program from path selection to shutdown by filling in the hooks of the kuv
 * application base. Early hooks settle folders and options, later ones open a Direct3D 11 or 12
 * presentation host, build the runtime and install the native overrides in the guest's function
 * table. The saved paths, the raw drawer pointers and the two host pointers link these stages, so
 * a hook may rely on members an earlier one filled. Start-up failures are turned into a message
 * for the user and a false result. A renderer failure is passed to the UI thread, which closes the
 * window with its own exit code.
 */
#include "qelvane_app.h"

#include <windows.h>

#include <array>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include <SDL3/SDL.h>
#include <fmt/format.h>
#include <imgui.h>
#include <spdlog/spdlog.h>

#include "app_options.h"
#include "console/console_game.h"
#include "diagnostics/diagnostics.h"
#include "guest_state_hash.h"
#include "input_system.h"
#include "kernel_tick_timer.h"
#include "kuv/audio/sdl/sdl_audio_system.h"
#include "kuv/cvar.h"
#include "kuv/input/input_system.h"
#include "kuv/logging.h"
#include "kuv/runtime.h"
#include "kuv/runtime_options.h"
#include "kuv/ui/imgui_drawer.h"
#include "kuv/ui/ui_draw_context.h"
#include "kuv/ui/window.h"
#include "kuv/ui/windowed_app_context.h"
#include "native_graphics/backend/d3d12/native_d3d12_backend.h"
#include "native_graphics/backend/native_backend_registry.h"
#include "native_graphics/bridge/guest_page_watch_audit.h"
#include "native_graphics/diagnostics/native_coverage_census.h"
#include "native_graphics/native_bridge_handoff.h"
#include "native_graphics/native_bridge_startup.h"
#include "native_graphics/options/native_display_size.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/presentation/native_backend_host.h"
#include "input_hooks/controller_hooks.h"
#include "native_kbm/kbm_overrides.h"
#include "native_kbm/kbm_sweep.h"
#ifdef QELVANE_TEST_VIRTUAL_PAD
#include "diagnostics/virtual_pad_timeline.h"
#endif
#include "native_graphics/hooks/animation/skeletal_update.h"
#include "native_graphics/hooks/buffers/buffer_overrides.h"
#include "native_graphics/hooks/buffers/native_model_buffers.h"
#include "native_graphics/hooks/buffers/native_guest_free_overrides.h"
#include "native_graphics/hooks/draw/native_model_render_override.h"
#include "native_graphics/hooks/post/post_chain_overrides.h"
#include "native_graphics/hooks/diagnostics/diagnostic_overrides.h"
#include "native_graphics/hooks/draw/instance_parameters_override.h"
#include "native_graphics/hooks/draw/native_indexed_binding_stages.h"
#include "native_graphics/hooks/draw/material_activation_override.h"
#include "native_graphics/hooks/draw/lod_enqueue_override.h"
#include "native_graphics/hooks/draw/scene_queue_override.h"
#include "native_graphics/hooks/draw/native_indexed_draw.h"
#include "native_graphics/hooks/draw/utility_draw_override.h"
#include "native_graphics/hooks/draw/native_movie_upload.h"
#include "native_graphics/hooks/draw/native_indexed_geometry_stages.h"
#include "native_graphics/hooks/draw/native_replay_bind_effects.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/draw/material_array_overrides.h"
#include "native_graphics/hooks/draw/render_state_producers.h"
#include "native_graphics/hooks/draw/target_setters.h"
#include "native_graphics/hooks/draw/declaration_overrides.h"
#include "native_graphics/hooks/draw/stream_index_setters.h"
#include "native_graphics/hooks/draw/texture_setter.h"
#include "native_graphics/hooks/draw/shader_setter_overrides.h"
#include "native_graphics/hooks/ui/middleware_shader_overrides.h"
#include "native_graphics/hooks/draw/native_model_pass_program.h"
#include "native_graphics/hooks/loading/loading_overrides.h"
#include "native_graphics/hooks/scene/camera_overrides.h"
#include "native_graphics/hooks/scene/scene_overrides.h"
#include "native_graphics/hooks/scene/native_static_world_pass_services.h"
#include "native_graphics/options/native_render_size_choice.h"
#include "native_graphics/hooks/fences/native_fence_overrides.h"
#include "native_graphics/hooks/fences/native_submission_overrides.h"
#include "native_graphics/hooks/frame/scene_fsr_frame.h"
#include "native_graphics/hooks/frame/native_full_frame_host.h"
#include "native_graphics/hooks/frame/native_full_frame_static_world.h"
#include "native_graphics/hooks/frame/sky_object_overrides.h"
#include "native_graphics/hooks/effects/effect_counter_guards.h"
#include "native_graphics/hooks/effects/map_effect_list_override.h"
#include "native_graphics/hooks/frame/native_sky_pass.h"
#include "native_graphics/hooks/frame/native_full_frame_effects.h"
#include "native_graphics/hooks/frame/native_swap.h"
#include "native_graphics/hooks/frame/engine_pacing_overrides.h"
#include "native_graphics/hooks/frame/engine_step_dispatch.h"
#include "native_graphics/hooks/frame/between_frame_step_override.h"
#include "native_graphics/hooks/frame/static_geometry_meshes.h"
#include "native_graphics/hooks/frame/native_demo_static_groups.h"
#include "native_graphics/hooks/frame/native_render_helper.h"
#include "native_graphics/hooks/frame/full_scene_overrides.h"
#include "native_graphics/hooks/frame/frame_output_override.h"
#include "native_graphics/hooks/frame/full_scene_fsr_resolver.h"
#include "native_graphics/hooks/fences/native_worker_startup.h"
#include "native_graphics/hooks/frame/native_demo_frame.h"
#include "native_graphics/hooks/frame/native_frame_read_backs.h"
#include "native_graphics/hooks/frame/native_gpu_work_overrides.h"
#include "native_graphics/hooks/resources/resource_overrides.h"
#include "native_graphics/presentation/native_host_surface.h"
#include "native_graphics/renderer_startup.h"
#include "native_graphics/ui/native_backend_immediate_drawer.h"
#include "native_graphics/ui/native_immediate_drawer.h"
#include "present_hook/present_hook.h"
#include "qelvane_image.h"
#include "utf8_path.h"

namespace qel {
namespace {

spdlog::logger& Core() { return *kuv::GetLogger("core"); }

// Compares the option's text exactly: "true" counts as on, while any other text, such as "1",
// counts as off.
bool OptionIsTrue(std::string_view name) { return kuv::cvar::GetFlagByName(name) == "true"; }

// SDL allocates the returned string, so it is copied into a path before SDL_free. A null result
// from SDL and an empty path both become nullopt, which leaves ConfigurePaths with the folders it
// was given.
std::optional<std::filesystem::path> PreferenceFolder() {
  char* pref = SDL_GetPrefPath("", "qelvane");
  if (!pref) return std::nullopt;
  std::filesystem::path folder = PathFromUtf8(pref);
  SDL_free(pref);
  if (folder.empty()) return std::nullopt;
  return folder;
}

// (0, 0) while the window is gone or minimised.
std::pair<std::int32_t, std::int32_t> ClientSize(HWND window) {
  RECT client{};
  // The checks run left to right and stop at the first that fails. IsWindow matters because the
  // size provider set in OnCreateImmediateDrawer keeps the handle by value and can be asked after
  // the window is destroyed. A client rectangle starts at (0, 0), so a 1280 by 720 client area
  // gives {1280, 720}.
  if (window == nullptr || !IsWindow(window) || IsIconic(window) || !GetClientRect(window, &client)) return {0, 0};
  return {client.right - client.left, client.bottom - client.top};
}

// Vertices of the ImGui frame just drawn.
int LastOverlayVertices(kuv::ui::ImGuiDrawer& drawer) {
  // ImGui works on one current context, and the drawer has its own. The previous context is put
  // back before returning so that the caller's later ImGui calls still reach it. GetDrawData is
  // null until a frame has been rendered, which counts as 0 vertices.
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(drawer.context());
  const ImDrawData* data = ImGui::GetDrawData();
  const int vertices = data ? data->TotalVtxCount : 0;
  ImGui::SetCurrentContext(previous);
  return vertices;
}

}  // namespace

std::unique_ptr<kuv::ui::WindowedApp> QelvaneApp::Create(kuv::ui::WindowedAppContext& context) {
  // The handlers go in before the application object exists, so a crash in its construction is
  // covered too.
  diag::InstallCrashHandlers();
  return std::make_unique<QelvaneApp>(context);
}

QelvaneApp::QelvaneApp(kuv::ui::WindowedAppContext& context)
    : KuvApp(context, "qelvane", demo::kImageInfo, "") {}

QelvaneApp::~QelvaneApp() = default;

// Only filesystem_error is caught; any other exception goes on to the caller. The false given
// after a report looks the same as a false from the step itself, so a caller can't tell the two
// apart.
bool RunReportingFileSystemErrors(const std::function<bool()>& step) {
  try {
    return step();
  } catch (const std::filesystem::filesystem_error& error) {
    diag::ReportFatalError(kCouldNotStartTitle, RuntimeExceptionMessage(error.what()));
    return false;
  }
}

bool QelvaneApp::OnInitialize() {
  // The qualified call runs the base's version; an unqualified one would dispatch back to this
  // override and recurse without end.
  return RunReportingFileSystemErrors([this] { return KuvApp::OnInitialize(); });
}

// A user_data_root set by the user wins over the preference folder. With neither, the incoming
// folders stay. The cache moves along only when cache_root was not set as well: for a preference
// folder P the result is P, P/cache and P/qelvane.toml.
void QelvaneApp::ConfigurePaths(kuv::PathConfig& paths) {
  if (!kuv::cvar::HasNonDefaultValue("user_data_root")) {
    if (const auto folder = PreferenceFolder()) {
      paths.user_data_root = *folder;
      if (!kuv::cvar::HasNonDefaultValue("cache_root")) paths.cache_root = paths.user_data_root / "cache";
    }
  }
  // Built from the final root, whichever way that was chosen, so the configuration file always
  // sits directly in the user data folder at this stage.
  paths.config_path = paths.user_data_root / "qelvane.toml";
  saved_user_data_root_ = paths.user_data_root;
  saved_config_path_ = paths.config_path;
  diag::PrepareLogFile(paths.user_data_root);
  if (!kuv::cvar::HasNonDefaultValue("fullscreen")) kuv::cvar::SetFlagByName("fullscreen", "false");
  ApplyDisplayDefaults();
  SelectControllerDatabase();
}

// Reads the two members that ConfigurePaths fills, so it must run after that hook; before it both
// paths would be empty.
void QelvaneApp::StartDiagnostics() { diag::LogStartupReport(saved_user_data_root_, saved_config_path_); }

bool QelvaneApp::SetupPresentation() {
  // Before the window and any device: a name nothing can make must not read
  // as a driver problem.
  if (const auto refused = UnknownSceneBackendMessage(FLAGS_qel_native_scene_backend_storage_().Get())) {
    diag::ReportFatalError(kCouldNotStartTitle, *refused, diag::FatalErrorKind::kMessage);
    return false;
  }
  // The hint follows the cause: no window is no GPU problem, and a back end
  // that cannot make its device is named.
  const std::string_view gpu_hint = GpuHintFor(FLAGS_qel_native_scene_backend_storage_().Get());
  // The base can fail in two ways, by answering false or by throwing. A false with an empty
  // window_failure() is treated as a graphics failure without further detail, a filled one as a
  // window failure, and an exception adds its own text to the graphics message. Every failure ends
  // in the single false below, after exactly one report.
  try {
    if (KuvApp::SetupPresentation()) return true;
    if (window_failure().empty()) {
      diag::ReportFatalError(kCouldNotStartTitle, PresentationFailedMessage(std::nullopt, gpu_hint));
    } else {
      // No fault of the program: a memory dump would tell nothing.
      diag::ReportFatalError(kCouldNotStartTitle, WindowFailedMessage(window_failure()),
                             diag::FatalErrorKind::kMessage);
    }
  } catch (const std::exception& error) {
    diag::ReportFatalError(kCouldNotStartTitle, PresentationFailedMessage(error.what(), gpu_hint));
  }
  return false;
}

void QelvaneApp::OnPreSetup(kuv::RuntimeConfig& config) {
  // No GPU plugin is named because drawing goes through the native renderer.
  config.gpu_plugin_name.clear();
  // An old configuration that still holds false must not stop the start. The value is only
  // mentioned in the log and then overwritten, and the same is done for qel_native_untiled_scene
  // below.
  if (!OptionIsTrue("qel_native_host")) {
    Core().info("QELVANE: ignoring legacy qel_native_host=false; the port uses native rendering");
  }
  kuv::cvar::SetFlagByName("qel_native_host", "true");
  if (!OptionIsTrue("qel_native_untiled_scene")) {
    Core().info("QELVANE: ignoring legacy qel_native_untiled_scene=false; Xbox tile recording is not supported");
  }
  kuv::cvar::SetFlagByName("qel_native_untiled_scene", "true");
  // Host mode was forced on just above, so asking for the preview window always conflicts with it
  // and ends this hook with an exception, before the factories below are set.
  if (OptionIsTrue("qel_native_preview_window")) {
    throw std::runtime_error("native host and preview modes are mutually exclusive");
  }
  kuv::cvar::SetFlagByName("qel_native_shader_bridge", "true");
  kuv::cvar::SetFlagByName("qel_native_publish_frames", "true");
  // Comes after the forced options are written, so whatever it reads of them is the forced value
  // and not the one from the configuration.
  native::ResolveNativeRendererPreset();
  config.audio_system_factory = [](kuv::runtime::FunctionDispatcher* dispatcher) {
    return kuv::audio::sdl::SDLAudioSystem::Create(dispatcher);
  };
  config.input_system_factory = [](bool flag) { return CreateInputSystem(flag); };
}

// Returning paths lets start-up go on at once, and `resume` is then not used. When the settings
// screen or the first-run setup has to come first, `resume` is handed to that step, which
// continues the start later. Each route that moves `resume` returns immediately, so it is never
// used after the move.
std::optional<kuv::PathConfig> QelvaneApp::OnFinalizePaths(const kuv::PathConfig& paths,
                                                           std::function<void(kuv::PathConfig)> resume) {
  // Takes the path again from the argument, replacing the copy ConfigurePaths stored, so that
  // later users of the member see the final one.
  saved_config_path_ = paths.config_path;
  FullscreenFromDisplayMode();
  ApplyInputStartupDefaults();

  const std::string mappings = FLAGS_hid_mappings_file_storage_().Get();
  if (!mappings.empty() && !std::filesystem::exists(PathFromUtf8(mappings))) {
    // The option is reset before the selection runs, so the missing file is no longer its value
    // when a database is chosen. `mappings` is a copy made earlier, which is why the log line can
    // still show the old name beside the freshly read new one.
    kuv::cvar::ResetToDefault("hid_mappings_file");
    SelectControllerDatabase();
    Core().info("QELVANE: controller database {} is missing; using {}", mappings,
                FLAGS_hid_mappings_file_storage_().Get());
  }

  // A copy of `paths`, so game_data_root stays as the caller passed it until a candidate is
  // accepted. The first-run setup at the end is reached only when it is empty after the loop.
  kuv::PathConfig working = paths;
  struct Candidate {
    const char* given_by;  // null: the program's own proposal
    std::filesystem::path folder;
  };
  // The order is the priority: game_data_root beats qel_game_path, and the program's own default
  // folder comes last.
  const Candidate candidates[] = {
      {"game_data_root", PathFromUtf8(FLAGS_game_data_root_storage_().Get())},
      {"qel_game_path", PathFromUtf8(FLAGS_qel_game_path_storage_().Get())},
      {nullptr, DefaultGameFolder(paths.user_data_root)},
  };
  // Why the folders the user gave were not taken, for the log and the setup.
  std::string note;
  // The first folder with no objection wins and ends the search; an unset option gives an empty
  // path and is skipped silently. If game_data_root names D:/a and is refused while qel_game_path
  // names D:/b and is accepted, D:/b is used, one warning is logged and the note goes unused,
  // since only the first-run setup shows it.
  for (const Candidate& candidate : candidates) {
    if (candidate.folder.empty()) continue;
    const std::string why = WhyNotGameFolder(candidate.folder);
    if (why.empty()) {
      working.game_data_root = candidate.folder;
      break;
    }
    // The default folder was not the user's choice, so its refusal is not reported. This check
    // also keeps the null given_by out of the formatting below.
    if (candidate.given_by == nullptr) continue;
    // make_preferred changes the path in place, so it works on a temporary copy. It turns
    // D:/Games/x into D:\Games\x for the texts the user reads.
    const std::string folder_text = PathToUtf8(std::filesystem::path(candidate.folder).make_preferred());
    Core().warn("QELVANE: the game folder {} given by {} is not taken: {}", folder_text, candidate.given_by, why);
    // The line break goes between entries only: two refused folders give two lines, with none
    // trailing.
    if (!note.empty()) note += '\n';
    note += fmt::format("The game folder {} given by {} was not taken: {}.", folder_text, candidate.given_by, why);
  }

  if (!working.game_data_root.empty()) {
    if (FLAGS_qel_show_settings_storage_() || FLAGS_settings_storage_()) {
      return StartAfterSettings(working, std::move(resume));
    }
    Core().info("QELVANE: game folder {}", working.game_data_root.string());
    return working;
  }
  return ShowFirstRunSetup(working, std::move(resume), note);
}

// A plain false from the base is reported as a message about the game folder; an exception carries
// its own text and uses the default kind of report. Both answer false to the caller.
bool QelvaneApp::ConstructRuntime(const kuv::PathConfig& paths) {
  try {
    if (KuvApp::ConstructRuntime(paths)) return true;
    diag::ReportFatalError(kCouldNotStartTitle, RuntimeFailedMessage(paths.game_data_root),
                           diag::FatalErrorKind::kMessage);
  } catch (const std::exception& error) {
    diag::ReportFatalError(kCouldNotStartTitle, RuntimeExceptionMessage(error.what()));
  }
  return false;
}

// Needs the runtime, which its first lines already use. An installer that answers false only
// causes a warning: the remaining ones still run and start-up goes on, so the log is the place to
// look when one function is not replaced.
void QelvaneApp::OnPostSetup() {
  StartKernelTickTimer(runtime());
  native::InitializeGuestShaderBridge(runtime()->game_data_root());
  CreateMeshWatchAudit();
  native::SetNativeCoverageCensusReport(&native::NativeCoverageFinalReport);
  if (!native::InstallNativeDemoFrameOverride()) Core().warn("QELVANE: the demo frame override has no table slot");
  if (!native::InstallRenderStateProducers()) Core().warn("QELVANE: a render-state producer has no table slot");
  if (!native::InstallTargetSetters()) Core().warn("QELVANE: a render-target setter has no table slot");
  if (!native::InstallDeclarationOverrides()) Core().warn("QELVANE: a declaration override has no table slot");
  if (!native::InstallStreamIndexSetters()) Core().warn("QELVANE: a stream or index setter has no table slot");
  if (!native::InstallTextureSetter()) Core().warn("QELVANE: the texture setter has no table slot");
  if (!native::InstallShaderSetterOverrides()) Core().warn("QELVANE: a shader setter override has no table slot");
  if (!native::InstallMiddlewareShaderOverrides()) {
    Core().warn("QELVANE: a middleware shader override has no table slot");
  }
  if (!native::InstallBetweenFrameStepOverride()) Core().warn("QELVANE: the between-frame step has no table slot");
  native::ConnectStaticGeometryMeshes();
  if (!native::InstallDemoStaticGroupsProducer()) {
    Core().warn("QELVANE: the demo static-group producer has no table slot");
  }
  if (!native::InstallEnginePacingOverrides()) Core().warn("QELVANE: an engine pacing override has no table slot");
  if (!native::InstallEngineStepDispatch()) Core().warn("QELVANE: a step dispatch override has no table slot");
  if (!native::InstallNativeRenderHelper()) Core().warn("QELVANE: the render helper override has no table slot");
  if (!native::InstallDiagnosticOverrides()) Core().warn("QELVANE: a diagnostic override has no table slot");
  if (!native::InstallLoadingOverrides()) Core().warn("QELVANE: a loading override has no table slot");
  if (!native::InstallBufferOverrides()) Core().warn("QELVANE: a buffer override has no table slot");
  if (!native::InstallModelBufferOverrides()) Core().warn("QELVANE: a model buffer override has no table slot");
  if (!native::InstallSkeletalOverrides()) Core().warn("QELVANE: a skeletal override has no table slot");
  if (!native::InstallGuestFreeOverrides()) Core().warn("QELVANE: a guest free override has no table slot");
  if (!native::InstallModelRenderOverrides()) Core().warn("QELVANE: a model render override has no table slot");
  if (!native::InstallResourceHooks()) Core().warn("QELVANE: a resource hook has no table slot");
  if (!native::InstallPostChainOverrides()) Core().warn("QELVANE: a post chain override has no table slot");
  if (!native::InstallFullSceneOverrides()) Core().warn("QELVANE: a full scene override has no table slot");
  if (!native::InstallSceneOverrides()) Core().warn("QELVANE: a scene override has no table slot");
  if (!native::InstallSkyObjectOverrides()) Core().warn("QELVANE: a sky object override has no table slot");
  if (!native::InstallMapEffectListOverride()) Core().warn("QELVANE: the map-effect list walk has no table slot");
  if (!native::InstallEffectCounterGuards()) Core().warn("QELVANE: an effect counter guard has no table slot");
  native::SetNativeStaticWorldPass(&native::RenderHookedNativeStaticWorldPass);
  native::SetNativeBindEffectsReader(&native::ReadNativeReplayBindEffects);
  native::InstallNativeFullFrameSkyPass();
  native::InstallNativeFullFrameEffectPasses();
  native::InstallNativeFullFrameHost();
  native::InstallNativeFullFrameStaticWorldPass();
  native::SetNativeFullFrameFsrArm(
      [](native::Bridge& bridge, std::uint32_t renderer, const native::NativeFsrSceneTarget& target) {
        // NextNativeFsrFrameValue is called inside the lambda, so a fresh value is taken each time
        // a frame is armed; taking it outside would freeze one value for the whole run.
        return native::ArmNativeFsrFrameLocked(bridge, renderer, target, native::NextNativeFsrFrameValue());
      });
  native::SetNativeStaticGroupModelPass(&native::NativeStaticGroupModelPassLocked);
  {
    // The aspect mode and the render size are read once here, and the camera gets the values that
    // hold at this moment.
    const auto [render_width, render_height] = native::NativeRenderDimensions();
    native::SetNativeCameraAspect(native::ParseNativeAspectMode(FLAGS_qel_aspect_storage_().Get()), render_width,
                                  render_height);
  }
  if (!native::InstallMaterialActivationOverride()) {
    Core().warn("QELVANE: the material activation override has no table slot");
  }
  if (!native::InstallInstanceParametersOverride()) {
    Core().warn("QELVANE: the instance constant override has no table slot");
  }
  if (!native::InstallMaterialArrayOverrides()) Core().warn("QELVANE: a material array override has no table slot");
  // The || stops at the first failure: without a slot for the scene queue override the LOD enqueue
  // override is not attempted, and the one warning covers both.
  if (!native::InstallSceneQueueOverride() || !native::InstallLodEnqueueOverride()) {
    Core().warn("QELVANE: a scene queue override has no table slot");
  }
  native::InstallIndexedBindingStages();
  native::InstallIndexedGeometryStages();
  if (!native::InstallIndexedDrawOverride()) Core().warn("QELVANE: the indexed draw override has no table slot");
  if (!native::InstallUtilityDrawOverride()) Core().warn("QELVANE: the utility draw override has no table slot");
  if (!native::InstallMovieUploadOverrides()) Core().warn("QELVANE: a movie upload override has no table slot");
  if (!native::InstallFrameOutputOverride()) Core().warn("QELVANE: the frame output override has no table slot");
  native::InstallNativeFrameReadBacks();
  native::InstallFullSceneFsrResolver();
  if (!native::InstallNativeWorkerStartupOverrides()) {
    Core().warn("QELVANE: a worker start-up override has no table slot");
  }
  if (!native::InstallNativeFenceOverrides()) Core().warn("QELVANE: a fence override has no table slot");
  if (!native::InstallNativeSwapOverride()) Core().warn("QELVANE: the swap override has no table slot");
  if (!native::InstallNativeSubmissionOverrides()) Core().warn("QELVANE: a submission override has no table slot");
  if (!native::InstallNativeGpuWorkOverrides()) Core().warn("QELVANE: a GPU bookkeeping override has no table slot");
  if (!input::InstallControllerHooks()) Core().warn("QELVANE: a controller hook has no table slot");
  if (!kbm::InstallKbmOverrides()) Core().warn("QELVANE: a keyboard-and-mouse override has no table slot");
  if (!present::InstallPresentHooks()) Core().warn("QELVANE: a present hook has no table slot");
  if (!console::InstallConsoleGameOverride()) Core().warn("QELVANE: the console's sphere callback has no table slot");
#ifdef QELVANE_TEST_VIRTUAL_PAD
  diag::StartVirtualPadTimeline();
#endif
  // The runtime hands out its input system through a more general type. The cast gives null for
  // another kind or for none, and then no callback is set. The callback keeps `this`, so the
  // application must outlive its use by the input system.
  if (auto* input = dynamic_cast<kuv::input::InputSystem*>(runtime()->input_system())) {
    input->SetActiveCallback([this] { return IsGameInputActive(); });
  }
  // Set once the installs above have run, so post_setup_done() does not answer true while
  // overrides are still going in.
  post_setup_done_ = true;
  diag::RunCrashTest();
}

// The base owns the returned drawer, while the road that made it keeps a raw pointer for painting.
// Null means the native host gate is off.
std::unique_ptr<kuv::ui::ImmediateDrawer> QelvaneApp::OnCreateImmediateDrawer() {
  if (!native::NativeGateEnabled(native::NativeGate::kHost)) return nullptr;
  const HWND hwnd = static_cast<HWND>(window()->native_handle());
  native::SetNativeDisplaySizeProvider([hwnd] { return ClientSize(hwnd); });
  native::InitializeGuestShaderBridge({});
  // Registered before either road creates its host, so a failure during that creation already has
  // somewhere to go.
  native::SetNativeBackendHostStopCallback([this](const std::string& reason) { OnRendererFailure(reason); });

  const std::string scene_backend = FLAGS_qel_native_scene_backend_storage_().Get();
  // Matches by prefix, so every name beginning with d3d12 takes this road and all others take
  // Direct3D 11. Names that no back end answers to were refused earlier, in SetupPresentation.
  if (scene_backend.starts_with("d3d12")) return CreateD3D12Road(hwnd, scene_backend);
  return CreateD3D11Road(hwnd);
}

std::unique_ptr<kuv::ui::ImmediateDrawer> QelvaneApp::CreateD3D12Road(void* window,
                                                                      const std::string& scene_backend) {
  native::RegisterD3D12Backends();
  std::shared_ptr<native::NativeRenderBackend> backend = native::CreateNativeRenderBackend(scene_backend);
  // The drawer and the host share one back end. The drawer copies the pointer here because the
  // std::move below leaves `backend` empty.
  auto drawer = std::make_unique<native::NativeBackendImmediateDrawer>(backend);
  d3d12_drawer_ = drawer.get();
  kuv::ui::WindowedAppContext& context = app_context();
  d3d12_host_ = native::NativeBackendHost::Create(
      static_cast<HWND>(window), std::move(backend),
      [this](native::NativeBackendRenderTarget& target) { DrawBackendOverlays(target); },
      [&context](std::function<void()> job) { return context.CallInUIThreadDeferred(std::move(job)); });
  return drawer;
}

std::unique_ptr<kuv::ui::ImmediateDrawer> QelvaneApp::CreateD3D11Road(void* window) {
  std::unique_ptr<native::NativeImmediateDrawer> drawer;
  // The device and context are lent through the callback, which fills the local drawer by
  // reference. If the callback is not run, the drawer stays null and the check below turns that
  // into an exception.
  native::ConsumePresentedContextLocked([&drawer](ID3D11Device& device, ID3D11DeviceContext& context) {
    drawer = std::make_unique<native::NativeImmediateDrawer>(device, context);
  });
  if (!drawer) throw std::runtime_error("native host has no rendering context");
  kuv::ui::WindowedAppContext& context = app_context();
  d3d11_host_ = native::NativeHostSurface::Create(
      static_cast<HWND>(window), [this](unsigned width, unsigned height) { DrawSurfaceOverlays(width, height); },
      [&context](std::function<void()> job) { return context.CallInUIThreadDeferred(std::move(job)); });
  // Only now: a failed creation destroys the drawer, and nothing paints
  // before this returns to the UI loop.
  d3d11_drawer_ = drawer.get();
  return drawer;
}

void QelvaneApp::DrawBackendOverlays(native::NativeBackendRenderTarget& target) {
  kuv::ui::ImGuiDrawer* drawer = imgui_drawer();
  if (drawer == nullptr || d3d12_drawer_ == nullptr) return;
  // The target belongs to this one frame, so it is set just before drawing and taken away on both
  // ways out. The steps after the drawing run only for a frame that succeeded.
  d3d12_drawer_->SetTarget(&target);
  try {
    drawer->Draw(kuv::ui::AppUIDrawContext(nullptr, target.Width(), target.Height()));
  } catch (...) {
    // The next frame must find no open pass and no stale target.
    d3d12_drawer_->End();
    d3d12_drawer_->SetTarget(nullptr);
    throw;
  }
  d3d12_drawer_->SetTarget(nullptr);
  NoteOverlayInput(*drawer);
  ReportOverlayOnce(*drawer);
}

// The Direct3D 11 counterpart of DrawBackendOverlays. Its drawer was built on a device and context
// of its own, so there is no target to set or clear and the size comes in as arguments.
void QelvaneApp::DrawSurfaceOverlays(unsigned width, unsigned height) {
  kuv::ui::ImGuiDrawer* drawer = imgui_drawer();
  if (drawer == nullptr || d3d11_drawer_ == nullptr) return;
  try {
    drawer->Draw(kuv::ui::AppUIDrawContext(nullptr, width, height));
  } catch (...) {
    // The next frame must find no open pass.
    d3d11_drawer_->End();
    throw;
  }
  NoteOverlayInput(*drawer);
  ReportOverlayOnce(*drawer);
}

void QelvaneApp::ReportOverlayOnce(kuv::ui::ImGuiDrawer& drawer) {
  if (overlay_reported_) return;
  // Empty frames do not count. With vertex counts of 0, 0 and 640, the line is logged at the third
  // frame with 640, and later frames leave at the flag above.
  if (const int vertices = LastOverlayVertices(drawer); vertices > 0) {
    overlay_reported_ = true;
    Core().info("QELVANE: UI overlay drawn on the window host ({} vertices)", vertices);
  }
}

void QelvaneApp::OnRendererFailure(const std::string& reason) {
  // The reason is captured by copy, because the caller's string may be gone when the posted job
  // runs.
  app_context().CallInUIThreadDeferred([this, reason] { ReportRendererStopped(reason); });
}

void QelvaneApp::ReleasePresentation() {
  // Cleared before the hosts stop, so an intended stop can't come back through OnRendererFailure
  // and be shown as an error.
  native::SetNativeBackendHostStopCallback({});
  // Each host is stopped before its drawer pointer is cleared, since the host's paint callback
  // uses that pointer. Only one road is taken in a run, and this may run twice, hence the null
  // checks.
  if (d3d12_host_) d3d12_host_->Stop();
  d3d12_host_.reset();
  d3d12_drawer_ = nullptr;
  if (d3d11_host_) d3d11_host_->Stop();
  d3d11_host_.reset();
  d3d11_drawer_ = nullptr;
}

void QelvaneApp::CreateMeshWatchAudit() {
  // Without the option, a runtime or its memory no audit is made, and mesh_watch_audit_ stays
  // null. ReleaseMeshWatchAudit takes that as nothing to do.
  if (!FLAGS_qel_native_mesh_watch_audit_storage_() || runtime() == nullptr || runtime()->memory() == nullptr) return;
  mesh_watch_audit_ = std::make_shared<native::GuestMeshWatchAudit>(runtime()->memory());
  native::AttachMeshWatchAudit(mesh_watch_audit_);
  Core().info("QELVANE: mesh-watch audit on: watching {} physical pages of guest memory",
              native::kGuestPhysicalPageCount);
}

void QelvaneApp::ReleaseMeshWatchAudit() {
  if (!mesh_watch_audit_) return;
  // Detached first, then the write count is read, and only then is this reference dropped, because
  // the count lives in the audit. A second call leaves at the null check.
  native::AttachMeshWatchAudit({});
  const std::uint64_t writes = mesh_watch_audit_->sequence();
  mesh_watch_audit_.reset();
  Core().info("QELVANE: mesh-watch audit released after {} guest writes", writes);
}

void QelvaneApp::ShutdownRenderer() {
  // The guest's threads still run until the title is terminated: their
  // calls stop reaching the renderer before its resources go.
  native::CloseNativeOverrides();
  // Cleared ahead of the bridge shutdown as well, so that nothing the shutdown stops is reported
  // as a renderer failure. ReleasePresentation clears it again because it does not depend on this
  // caller.
  native::SetNativeBackendHostStopCallback({});
  native::ShutdownNativeBridge();
  ReleasePresentation();
}

// Teardown repeats all of these steps, so each must bear a second run. The settings are written
// first, and the census is logged while the renderer is still up.
bool QelvaneApp::OnClosingHook(kuv::ui::UIEvent&) {
  SaveSettingsAtExit();
  gate::FinishGuestHashTrace();
  ReleaseMenuEffects();
  native::LogNativeCoverageCensusFinal();
  ShutdownRenderer();
  return true;
}

// Does the closing work even if OnClosingHook did not run, and adds what that hook leaves alone:
// the sweep thread, the tick timer started in OnPostSetup, the audit and the demo frame. The audit
// is detached before ShutdownRenderer takes the bridge down.
void QelvaneApp::Teardown() {
  SaveSettingsAtExit();
  kbm::StopSweepThread();
  gate::FinishGuestHashTrace();
  ReleaseMenuEffects();
  StopKernelTickTimer();
  native::LogNativeCoverageCensusFinal();
  ReleaseMeshWatchAudit();
  ShutdownRenderer();
  native::ReleaseNativeDemoFrame();
}

void QelvaneApp::OnGuestFatalError(const std::string& message) { diag::ReportFatalError(kGameStoppedTitle, message); }

// Touches the window, so it belongs on the UI thread; OnRendererFailure is the way in from other
// threads.
void QelvaneApp::ReportRendererStopped(std::string_view reason) {
  diag::ReportFatalError(kRendererStoppedTitle,
                         RendererStoppedMessage(reason, GpuHintFor(FLAGS_qel_native_scene_backend_storage_().Get())));
  // The close ends the process; a stopped renderer must not look like a
  // normal end to whoever started the program.
  set_closing_exit_code(3);
  // The report arrives as a posted job, so the window may already be gone or closed by then. The
  // exit code is set before this request so that the close it starts already carries it.
  if (window() && window()->IsOpen()) window()->RequestClose();
}

// The static Create has the signature AppFactory expects, so its address converts directly and the
// factory holds no state.
AppFactory GetAppFactory() { return &QelvaneApp::Create; }

}  // namespace qel
