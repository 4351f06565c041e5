#pragma once

// What the Graphics page shows and writes, apart from drawing. Portable.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "native_graphics/options/native_render_size_choice.h"

namespace qel {

struct RenderSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const RenderSize&) const = default;
};

// The size the 3D scene is drawn at for an FSR mode and an output size;
// unchanged for "off", "native_aa" and any other text.
RenderSize FsrSceneSize(std::string_view mode, std::int32_t width, std::int32_t height);
// The four modes that draw the scene smaller.
bool FsrUpscales(std::string_view mode);

// Renderer: "native" 0, "off" or empty 1, anything else -1 ("Custom (…)").
int RendererEntry(std::string_view value);
extern const std::array<const char*, 2> kRendererValues;
// Graphics API: "d3d11" 1, else 0 (Direct3D 12).
int GraphicsApiEntry(std::string_view value);
extern const std::array<const char*, 2> kGraphicsApiValues;

struct RenderSizeEntry {
  const char* label;
  std::int32_t width;
  std::int32_t height;
};
// Seven line counts and "Custom (fixed size)" last.
extern const std::array<RenderSizeEntry, 8> kRenderSizeEntries;
inline constexpr int kCustomRenderSizeEntry = 7;
int RenderSizeEntryFor(std::int32_t width, std::int32_t height);

// The custom render-size editor's limits.
bool CustomRenderSizeValid(std::int32_t width, std::int32_t height);
const char* CustomRenderSizeHelp(bool valid);

// Everything the render-resolution row derives in one frame.
struct RenderResolutionInputs {
  std::int32_t staged_width = 0;
  std::int32_t staged_height = 0;
  std::int32_t window_width = 0;
  std::int32_t window_height = 0;
  bool fsr_registered = false;
  std::string fsr;     // staged qel_native_fsr
  std::string aspect;  // staged qel_aspect
};
struct RenderResolutionView {
  int entry = 0;
  bool upscaling = false;
  native::NativeRenderFit fitted;
  RenderSize scene;
  // Closed box while FSR sets the size: "Set by FSR (W x H)"; else empty.
  std::string preview;
  // The help text: the frame's prefix and the row's fixed text.
  std::string help;
  bool show_custom_editor = false;
};
RenderResolutionView ViewRenderResolution(const RenderResolutionInputs& inputs, bool custom_open);

// The fitted size for a request, with the page's limits.
native::NativeRenderFit FitPageRenderSize(std::int32_t request_width, std::int32_t request_height,
                                          std::int32_t window_width, std::int32_t window_height,
                                          std::string_view aspect);

// Upscaling entries: "off", "native_aa", "quality", "balanced",
// "performance", "ultra_performance"; any other text is "Off".
extern const std::array<const char*, 6> kFsrValues;
extern const std::array<const char*, 6> kFsrLabels;
int FsrEntry(std::string_view value);
// The dimmed line under the upscaling row for the selected entry (empty for
// "Off").
std::string FsrSceneLine(const RenderResolutionInputs& inputs, int fsr_entry);
const char* FsrHelp(bool native_renderer_live);

struct QualityPreset {
  const char* label;
  std::int32_t anisotropic;
  std::int32_t msaa_with_fsr;
  const char* fsr;
  double sharpness;
  std::int32_t msaa_without_fsr;
};
extern const std::array<QualityPreset, 4> kQualityPresets;
struct QualityPresetInputs {
  std::int32_t anisotropic = -1;  // live; -1 when empty
  std::int32_t msaa = 0;          // staged; 0 when empty
  bool fsr_registered = false;
  std::string fsr;         // staged
  double sharpness = 0.0;  // staged; 0 when empty
};
// The matching preset 0..3, or 4 ("Custom") when none matches.
int MatchQualityPreset(const QualityPresetInputs& inputs);
const char* QualityPresetHelp(bool fsr_registered);

// Scene anti-aliasing: 1 "Off", 2, 4; anything else "Game default" (0).
int MsaaEntry(std::int64_t msaa);
extern const std::array<std::int32_t, 4> kMsaaValues;
// Texture filtering: entry v + 1 clamped to 0..6; empty is entry 0.
int AnisotropicEntry(std::string_view value);

// The Classic presenter block's read-only choices.
bool ShowClassicPresenter(std::string_view renderer_live, std::string_view backend_live);
int PostEffectEntry(std::string_view value);
int PresentEffectEntry(std::string_view value);

}  // namespace qel
