/*
 * Turns staged graphics settings into what the Graphics page displays: list entries, fitted render
 * sizes, help texts and the matching quality preset. Nothing is stored between calls; a frame's
 * inputs go in and a view, line or index comes out. Render sizes take two steps, first fitting the
 * request to the window and then dividing by the FSR mode's factor to get the 3D scene. The tables
 * are indexed by the numbers the entry functions return, so both must change together.
 */
#include "settings/settings_graphics_choices.h"

#include <algorithm>

#include <fmt/format.h>

#include "settings/settings_display_choices.h"
#include "settings/settings_row_values.h"

namespace qel {

// RendererEntry can also return -1, which has no element here; check for it before indexing.
const std::array<const char*, 2> kRendererValues = {"native", "off"};
const std::array<const char*, 2> kGraphicsApiValues = {"d3d12", "d3d11"};

// A height of -1 asks for the window's size. The first and last rows are both 0 x 0; the lookup
// never reaches the last one, so a stored 0 x 0 reads as "Original".
const std::array<RenderSizeEntry, 8> kRenderSizeEntries = {{
    {"Original (720 lines)", 0, 0},
    {"900 lines", 0, 900},
    {"1080 lines", 0, 1080},
    {"1440 lines", 0, 1440},
    {"1800 lines", 0, 1800},
    {"2160 lines", 0, 2160},
    {"Match window", 0, -1},
    {"Custom (fixed size)", 0, 0},
}};

const std::array<const char*, 6> kFsrValues = {"off", "native_aa", "quality", "balanced", "performance",
                                               "ultra_performance"};
const std::array<const char*, 6> kFsrLabels = {"Off",
                                               "Native AA (full resolution)",
                                               "Quality (1.5x)",
                                               "Balanced (1.7x)",
                                               "Performance (2x)",
                                               "Ultra performance (3x)"};

// Each row reads: label, texture filtering, MSAA when FSR is registered, FSR mode, sharpness, MSAA
// when it is not.
const std::array<QualityPreset, 4> kQualityPresets = {{
    {"Performance", 2, 1, "performance", 0.6, 1},
    {"Balanced", 3, 1, "balanced", 0.5, 0},
    {"Quality", 4, 1, "quality", 0.4, 0},
    {"Ultra", 5, 1, "native_aa", 0.3, 4},
}};

// MsaaEntry returns positions in this array, so a new value needs a case there too.
const std::array<std::int32_t, 4> kMsaaValues = {0, 1, 2, 4};

namespace {

constexpr const char* kRenderResolutionHelp =
    "The resolution the game is drawn at, in the window's shape unless a fixed size is chosen; the picture is "
    "then scaled to the window. Above the window's size it is supersampled, which looks smoother and costs GPU "
    "time and memory. Experimental.";

// Returns 0 for modes that do not shrink the scene. It is a marker, not a factor, and has to be
// tested before dividing.
float FsrDivisor(std::string_view mode) {
  if (mode == "quality") return 1.5f;
  if (mode == "balanced") return 1.7f;
  if (mode == "performance") return 2.0f;
  if (mode == "ultra_performance") return 3.0f;
  return 0.0f;
}

// Quality turns 2560 x 1440 into 1706 x 960, since 2560 / 1.5 = 1706.67 loses its fraction. The
// floor of 1 keeps a tiny side from becoming zero.
std::int32_t ScaledSide(std::int32_t side, float divisor) {
  const float scaled = static_cast<float>(side) / divisor;
  // Truncated toward zero, at least 1; a side past the int range cannot come
  // from a divisor above 1.
  return std::max<std::int32_t>(1, static_cast<std::int32_t>(scaled));
}

}  // namespace

RenderSize FsrSceneSize(std::string_view mode, std::int32_t width, std::int32_t height) {
  const float divisor = FsrDivisor(mode);
  if (divisor == 0.0f) return {width, height};
  return {ScaledSide(width, divisor), ScaledSide(height, divisor)};
}

bool FsrUpscales(std::string_view mode) { return FsrDivisor(mode) != 0.0f; }

int RendererEntry(std::string_view value) {
  if (value == "native") return 0;
  if (value == "off" || value.empty()) return 1;
  return -1;
}

int GraphicsApiEntry(std::string_view value) { return value == "d3d11" ? 1 : 0; }

int RenderSizeEntryFor(std::int32_t width, std::int32_t height) {
  // A fixed width always means "Custom", even if the height equals a listed line count. With width
  // 0, an unlisted height such as 1000 also ends there.
  if (width != 0) return kCustomRenderSizeEntry;
  for (int i = 0; i < kCustomRenderSizeEntry; ++i) {
    if (kRenderSizeEntries[i].height == height) return i;
  }
  return kCustomRenderSizeEntry;
}

bool CustomRenderSizeValid(std::int32_t width, std::int32_t height) {
  if (width < 640 || width > 8192 || height < 480 || height > 8192) return false;
  // The sides can each be in range and still fail together: 8192 x 8192 is 67,108,864 pixels. 4096
  // x 4096 is exactly the limit and passes.
  return static_cast<std::int64_t>(width) * height <= 16777216;
}

const char* CustomRenderSizeHelp(bool valid) {
  return valid ? "640 to 8192 wide, 480 to 8192 high, up to 16.7 million pixels (5120 x 2880)."
               : "Out of range: 640 to 8192 wide, 480 to 8192 high, up to 16.7 million pixels (5120 x 2880).";
}

native::NativeRenderFit FitPageRenderSize(std::int32_t request_width, std::int32_t request_height,
                                          std::int32_t window_width, std::int32_t window_height,
                                          std::string_view aspect) {
  // The same four numbers CustomRenderSizeValid checks; keep the two in step, or the editor and
  // the fitted size will disagree on what is allowed.
  const native::NativeRenderSizeLimits limits{640, 480, 8192, 16777216};
  // The cast relies on the enum's values following the order of kAspectValues, 0 to 3.
  const auto mode = static_cast<native::NativeAspectMode>(AspectEntry(aspect));
  return native::FitNativeRenderSize(request_width, request_height, window_width, window_height, mode, limits);
}

RenderResolutionView ViewRenderResolution(const RenderResolutionInputs& inputs, bool custom_open) {
  RenderResolutionView view;
  view.entry = RenderSizeEntryFor(inputs.staged_width, inputs.staged_height);
  view.upscaling = inputs.fsr_registered && FsrUpscales(inputs.fsr);
  // While FSR upscales, the staged size is replaced by 0 x -1, the "Match window" request, because
  // FSR's output is the window. The entry above still comes from the staged size, so the user's
  // choice is kept for when upscaling is off.
  const std::int32_t request_width = view.upscaling ? 0 : inputs.staged_width;
  const std::int32_t request_height = view.upscaling ? -1 : inputs.staged_height;
  view.fitted =
      FitPageRenderSize(request_width, request_height, inputs.window_width, inputs.window_height, inputs.aspect);
  view.scene = FsrSceneSize(inputs.fsr, view.fitted.width, view.fitted.height);
  if (view.upscaling) {
    view.preview = fmt::format("Set by FSR ({} x {})", view.scene.width, view.scene.height);
    view.help = fmt::format(
        "Overridden by FSR upscaling: the 3D scene renders at {} x {} and is upscaled to {} x {} (the window). "
        "This choice applies again when upscaling is off. ",
        view.scene.width, view.scene.height, view.fitted.width, view.fitted.height);
  } else {
    view.help = fmt::format("Renders at {} x {} in a {} x {} window{}. ", view.fitted.width, view.fitted.height,
                            inputs.window_width, inputs.window_height,
                            view.fitted.scaled_to_fit ? " (reduced to the largest size the game's memory allows)"
                                                      : "");
  }
  // Both prefixes end with a space because the fixed text is joined directly to them.
  view.help += kRenderResolutionHelp;
  view.show_custom_editor = !view.upscaling && (view.entry == kCustomRenderSizeEntry || custom_open);
  return view;
}

int FsrEntry(std::string_view value) {
  for (int i = 0; i < static_cast<int>(kFsrValues.size()); ++i) {
    if (value == kFsrValues[i]) return i;
  }
  return 0;
}

std::string FsrSceneLine(const RenderResolutionInputs& inputs, int fsr_entry) {
  // Guards the table access below as well as leaving the line empty for "Off".
  if (fsr_entry <= 0 || fsr_entry >= static_cast<int>(kFsrValues.size())) return {};
  const std::string_view mode = kFsrValues[fsr_entry];
  const bool upscales = FsrUpscales(mode);
  // Uses the mode of the given entry rather than inputs.fsr, with the same window request as
  // ViewRenderResolution so that the line and the resolution row agree on size.
  const native::NativeRenderFit fitted =
      FitPageRenderSize(upscales ? 0 : inputs.staged_width, upscales ? -1 : inputs.staged_height,
                        inputs.window_width, inputs.window_height, inputs.aspect);
  const RenderSize scene = FsrSceneSize(mode, fitted.width, fitted.height);
  if (upscales) {
    return fmt::format("3D scene {} x {}, upscaled to {} x {}", scene.width, scene.height, fitted.width,
                       fitted.height);
  }
  return fmt::format("3D scene {} x {}, anti-aliased at full resolution", scene.width, scene.height);
}

const char* FsrHelp(bool native_renderer_live) {
  return native_renderer_live
             ? "AMD FidelityFX Super Resolution. The quality modes draw the 3D scene at a lower resolution and "
               "rebuild a sharp image at the window's resolution, for a higher frame rate; the HUD, menus and text "
               "stay at full resolution. Native AA uses the same technique for anti-aliasing only. Needs the Native "
               "renderer."
             : "AMD FidelityFX Super Resolution. Needs the Native renderer, which is not the one running.";
}

// Tries the presets in table order and returns the first whose relevant fields all fit. Without
// FSR only texture filtering and MSAA count: filtering 4 with MSAA 0 is "Quality", whatever the
// FSR mode and sharpness hold.
int MatchQualityPreset(const QualityPresetInputs& inputs) {
  for (int i = 0; i < static_cast<int>(kQualityPresets.size()); ++i) {
    const QualityPreset& preset = kQualityPresets[i];
    if (inputs.anisotropic != preset.anisotropic) continue;
    if (inputs.fsr_registered) {
      if (inputs.msaa != preset.msaa_with_fsr || inputs.fsr != preset.fsr) continue;
      const double distance = inputs.sharpness - preset.sharpness;
      // The tolerance absorbs rounding from storing the value as text: 0.504 still matches 0.5,
      // 0.51 does not. Written as a negated range so that NaN fails to match.
      if (!(distance <= 0.005 && distance >= -0.005)) continue;
    } else if (inputs.msaa != preset.msaa_without_fsr) {
      continue;
    }
    return i;
  }
  return static_cast<int>(kQualityPresets.size());
}

const char* QualityPresetHelp(bool fsr_registered) {
  return fsr_registered ? "Sets texture filtering, anti-aliasing and upscaling together. Anything changed by hand "
                          "shows as Custom."
                        : "Sets texture filtering and anti-aliasing together. Anything changed by hand shows as "
                          "Custom.";
}

int MsaaEntry(std::int64_t msaa) {
  if (msaa == 1) return 1;
  if (msaa == 2) return 2;
  if (msaa == 4) return 3;
  return 0;
}

int AnisotropicEntry(std::string_view value) {
  if (value.empty()) return 0;
  // Clamped before narrowing to int, so a huge number cannot wrap. "-1" gives entry 0, "0" gives 1
  // and "9" is held at 5, giving 6.
  return static_cast<int>(std::clamp<std::int64_t>(SettingInteger(value), -1, 5)) + 1;
}

bool ShowClassicPresenter(std::string_view renderer_live, std::string_view backend_live) {
  // Hidden only when the native renderer runs on something other than "d3d11"; an empty backend
  // name counts as other.
  return !(renderer_live == "native" && backend_live != "d3d11");
}

int PostEffectEntry(std::string_view value) {
  if (value == "fxaa") return 1;
  if (value == "fxaa_extreme") return 2;
  return 0;
}

int PresentEffectEntry(std::string_view value) {
  if (value == "cas") return 1;
  if (value == "fsr") return 2;
  if (value == "fsr2") return 3;
  if (value == "fsr3") return 4;
  return 0;
}

}  // namespace qel
