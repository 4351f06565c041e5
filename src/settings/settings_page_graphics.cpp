/*
 * Draws the rows for quality preset, renderer, API, render resolution, upscaling, anti-aliasing
 * and texture filtering, then a greyed-out block for the Classic presenter. Edits are staged,
 * except texture filtering, which is applied at once, also when a preset sets it. Whether the
 * upscaler option is registered is looked up once per draw and handed down: it selects the
 * preset's MSAA value and decides whether the upscaling rows appear. The typed render size and the
 * open state of its editor live in host.state, since the functions here run anew for each draw.
 */
#include <imgui.h>

#include <array>
#include <cfloat>
#include <span>
#include <string>
#include <vector>

#include "kuv/cvar.h"
#include "settings/pending_settings.h"
#include "settings/setting_requires_restart.h"
#include "settings/setting_value.h"
#include "settings/settings_colours.h"
#include "settings/settings_controls_choices.h"
#include "settings/settings_dialog.h"
#include "settings/settings_graphics_choices.h"
#include "settings/settings_page_host.h"
#include "settings/settings_page_rows.h"
#include "settings/settings_row_values.h"
#include "settings/settings_segment_widths.h"
#include "ui_style/ui_font_push.h"

namespace qel {
namespace {

constexpr std::array<const char*, 2> kRendererLabels = {"Native", "Classic"};
constexpr std::array<const char*, 2> kApiLabels = {"Direct3D 12", "Direct3D 11 (fallback)"};
constexpr std::array<const char*, 4> kMsaaLabels = {"Game default (2x MSAA)", "Off", "2x MSAA", "4x MSAA"};
// Position carries meaning: DrawGraphicsPage stores the index minus one, so inserting an entry
// would shift the value of those after it.
constexpr std::array<const char*, 7> kFilterLabels = {"Game default",   "Off",            "Anisotropic 1x",
                                                      "Anisotropic 2x", "Anisotropic 4x", "Anisotropic 8x",
                                                      "Anisotropic 16x"};
// "Custom" has to stay last, because DrawQualityPreset hides it by passing a span of the first
// four labels.
constexpr std::array<const char*, 5> kPresetLabels = {"Performance", "Balanced", "Quality", "Ultra", "Custom"};
constexpr std::array<const char*, 3> kPostLabels = {"Off", "FXAA", "FXAA extreme"};
constexpr std::array<const char*, 5> kEffectLabels = {"Off (bilinear)", "CAS (sharpen)", "FSR 1.0", "FSR 2",
                                                      "FSR 3"};

bool Registered(const char* option) { return kuv::cvar::GetFlagInfo(option) != nullptr; }

// Copies the labels into the contiguous pointer array the combo takes. The size is fixed at eight,
// so kRenderSizeEntries must have at least that many entries.
std::array<const char*, 8> RenderSizeLabels() {
  std::array<const char*, 8> labels{};
  for (std::size_t i = 0; i < labels.size(); ++i) labels[i] = kRenderSizeEntries[i].label;
  return labels;
}

// Gathers what the resolution row and the upscaler's scene line are computed from, so that both
// work from the same set of settings.
RenderResolutionInputs ResolutionInputs(bool fsr_registered) {
  RenderResolutionInputs inputs;
  inputs.staged_width = SettingInt32(ReadSettingValue("qel_native_render_width"), 0);
  inputs.staged_height = SettingInt32(ReadSettingValue("qel_native_render_height"), 0);
  const WindowSize window = ConfiguredWindowSize();
  inputs.window_width = window.width;
  inputs.window_height = window.height;
  inputs.fsr_registered = fsr_registered;
  inputs.fsr = ReadSettingValue("qel_native_fsr");
  inputs.aspect = ReadSettingValue("qel_aspect");
  return inputs;
}

void StageRenderSize(SettingsPageHost& host, std::int32_t width, std::int32_t height) {
  // Width and height go in as one group, so neither is staged without the other. The key is the
  // one the "Render resolution" row passes for its restart badge.
  StageSettingGroup("render_size", {{"qel_native_render_width", std::to_string(width)},
                                    {"qel_native_render_height", std::to_string(height)}});
  // Closes the editor after a listed size as well as after a custom one. A custom size still shows
  // it while the row's selection is the custom entry.
  host.state.custom_render_open = false;
}

// The preset is used as a table index without a check, so the caller must rule out "Custom" first,
// as DrawQualityPreset does with its test for less than 4.
void ApplyQualityPreset(int preset, bool fsr_registered) {
  const QualityPreset& values = kQualityPresets[static_cast<std::size_t>(preset)];
  ApplySettingNow("qel_native_anisotropic_filtering", std::to_string(values.anisotropic));
  // A preset carries two MSAA values, because the right one depends on whether the upscaler option
  // exists.
  StageSetting("qel_native_msaa",
               std::to_string(fsr_registered ? values.msaa_with_fsr : values.msaa_without_fsr));
  // Without the upscaler option the preset ends here and its upscaler mode and sharpness are
  // ignored. Sharpness has its own check below, as it can be missing on its own.
  if (!fsr_registered) return;
  StageSetting("qel_native_fsr", values.fsr);
  if (Registered("qel_native_fsr_sharpness")) {
    StageSetting("qel_native_fsr_sharpness", SettingFloatText(values.sharpness));
  }
}

}  // namespace

// Draws one button per label side by side and writes the clicked index to selection. It returns
// true only if that differs from the index passed in, so clicking the highlighted button reports
// no change. An index outside the labels highlights none.
bool SegmentedChoice(const char* id, int& selection, std::span<const char* const> labels, float ui_scale) {
  ImGui::PushID(id);
  const int count = static_cast<int>(labels.size());
  const float gap = 4.0f * ui_scale;
  // From the font's measured widths: an equal share may be narrower than
  // the longest label.
  std::vector<float> label_widths;
  // The last argument leaves out any "##" suffix, which ImGui does not draw, so hidden ID text
  // does not widen a button.
  for (const char* label : labels) label_widths.push_back(ImGui::CalcTextSize(label, nullptr, true).x);
  const std::vector<float> widths =
      SegmentWidths(label_widths, ImGui::GetContentRegionAvail().x, gap, ImGui::GetStyle().FramePadding.x);
  // The highlight is compared with this copy, so a click in the middle of the loop cannot light up
  // two buttons in one frame.
  const int before = selection;
  for (int i = 0; i < count; ++i) {
    if (i > 0) ImGui::SameLine(0.0f, gap);
    const bool selected = i == before;
    ImGui::PushStyleColor(ImGuiCol_Button, selected ? ImVec4(0.235f, 0.878f, 0.627f, 0.85f)
                                                    : ImVec4(0.09f, 0.133f, 0.118f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, selected ? kSettingsAccent : ImVec4(0.122f, 0.188f, 0.161f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, kSettingsAccent);
    ImGui::PushStyleColor(ImGuiCol_Text, selected ? ImVec4(0.03f, 0.07f, 0.05f, 1.0f) : kSettingsText);
    // The index keeps the IDs apart even if two labels have the same text.
    ImGui::PushID(i);
    if (ImGui::Button(labels[static_cast<std::size_t>(i)], ImVec2(widths[static_cast<std::size_t>(i)], 0.0f))) {
      selection = i;
    }
    ImGui::PopID();
    // Must match the four colours pushed above; a different count would unbalance ImGui's style
    // stack.
    ImGui::PopStyleColor(4);
  }
  ImGui::PopID();
  return selection != before;
}

namespace {

// The preset is not stored anywhere. It is worked out on each draw by comparing the current
// options with the presets, so changing one of those options by hand can turn the row to "Custom".
void DrawQualityPreset(SettingsPageHost& host, bool fsr_registered) {
  QualityPresetInputs inputs;
  inputs.anisotropic = SettingInt32(LiveSettingValue("qel_native_anisotropic_filtering"), -1);
  inputs.msaa = SettingInt32(ReadSettingValue("qel_native_msaa"), 0);
  inputs.fsr_registered = fsr_registered;
  if (fsr_registered) {
    inputs.fsr = ReadSettingValue("qel_native_fsr");
    inputs.sharpness = SettingDouble(ReadSettingValue("qel_native_fsr_sharpness"), 0.0);
  }
  int selection = MatchQualityPreset(inputs);
  // "Custom" is a state to show, not one to pick. A match such as 2 draws four buttons with the
  // third lit; 4 draws five with "Custom" lit, and clicking that reports no change.
  const std::size_t count = selection < 4 ? 4 : 5;
  BeginSettingRow(host.rows, "Quality preset", nullptr);
  if (SegmentedChoice("##preset", selection, std::span<const char* const>(kPresetLabels.data(), count),
                      host.rows.scale.ui_scale) &&
      selection < 4) {
    ApplyQualityPreset(selection, fsr_registered);
  }
  EndSettingRow(host.rows, QualityPresetHelp(fsr_registered));
}

void DrawRenderer(SettingsPageHost& host) {
  const std::string value = ReadSettingValue("qel_native_renderer");
  int selection = RendererEntry(value);
  // A value that is neither known renderer gives a negative index, and its text is shown in place
  // of a label. The local string keeps the c_str() passed below alive during the call.
  const std::string custom = selection < 0 ? CustomValueText(value) : std::string();
  if (ChoiceRow(host.rows, "Renderer", "qel_native_renderer", selection, kRendererLabels,
                "Native draws the whole frame with this port's own Direct3D 12 renderer, which is faster and "
                "needed for the upscaler. Classic replays the game's original draw calls, for comparison or if "
                "Native shows a problem.",
                0, selection < 0 ? custom.c_str() : nullptr)) {
    StageSetting("qel_native_renderer", kRendererValues[static_cast<std::size_t>(selection)]);
  }
}

void DrawGraphicsApi(SettingsPageHost& host) {
  int selection = GraphicsApiEntry(ReadSettingValue("qel_native_scene_backend"));
  if (ChoiceRow(host.rows, "Graphics API", "scene_backend", selection, kApiLabels,
                "Direct3D 12 is the default and the only API the Native renderer and higher frame rates run on. "
                "Direct3D 11 is a fallback that uses the Classic renderer.")) {
    const char* value = kGraphicsApiValues[static_cast<std::size_t>(selection)];
    // Two options receive the same value in one group, so the two backends cannot be staged apart
    // from here.
    StageSettingGroup("scene_backend", {{"qel_native_scene_backend", value}, {"qel_native_backend", value}});
  }
}

void DrawCustomRenderSize(SettingsPageHost& host) {
  WindowSize& size = host.state.custom_render_size;
  const bool valid = CustomRenderSizeValid(size.width, size.height);
  BeginSettingRow(host.rows, "Custom render size", nullptr);
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  // The button takes what the two fields leave, which is one gap less than a field. With 323
  // available, gaps of 8 and an "x" of 7, a field is 100 wide and the button 92.
  const float field = (ImGui::GetContentRegionAvail().x - 2.0f * spacing - ImGui::CalcTextSize("x").x) / 3.0f;
  ImGui::SetNextItemWidth(field);
  ImGui::InputInt("##render_width", &size.width, 0, 0);
  ImGui::SameLine();
  ImGui::TextDisabled("x");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(field);
  ImGui::InputInt("##render_height", &size.height, 0, 0);
  ImGui::SameLine();
  ImGui::BeginDisabled(!valid);
  if (ImGui::Button("Apply##render", ImVec2(-FLT_MIN, 0.0f))) StageRenderSize(host, size.width, size.height);
  ImGui::EndDisabled();
  EndSettingRow(host.rows, CustomRenderSizeHelp(valid));
}

void DrawRenderResolution(SettingsPageHost& host, bool fsr_registered) {
  // Kept in a local for the whole function, because the row below passes pointers into its preview
  // and help strings.
  const RenderResolutionView view = ViewRenderResolution(ResolutionInputs(fsr_registered), host.state.custom_render_open);
  int selection = view.entry;
  // Built on the first draw and reused afterwards.
  static const std::array<const char*, 8> labels = RenderSizeLabels();
  BeginSettingRow(host.rows, "Render resolution", "render_size");
  // While upscaling is on the combo is locked and shows the view's preview text instead of the
  // selected label.
  ImGui::BeginDisabled(view.upscaling);
  const bool changed = SettingCombo("##render_size", selection, labels, 0,
                                    view.upscaling ? view.preview.c_str() : nullptr);
  ImGui::EndDisabled();
  EndSettingRow(host.rows, view.help.c_str());
  if (changed) {
    if (selection == kCustomRenderSizeEntry) {
      host.state.custom_render_open = true;
    } else {
      // A listed size stages its height with a width of 0; only the custom editor stages a width
      // of its own.
      StageRenderSize(host, 0, kRenderSizeEntries[static_cast<std::size_t>(selection)].height);
    }
  }
  // Uses the selection as it stands after the combo. Picking the custom entry opens the editor in
  // the same frame and picking a listed size removes it; upscaling hides it in either case.
  if (!view.upscaling && (selection == kCustomRenderSizeEntry || host.state.custom_render_open)) {
    DrawCustomRenderSize(host);
  }
}

void DrawUpscaling(SettingsPageHost& host) {
  // The restart badge depends on what SettingRequiresRestart reports; a null key means no badge.
  const char* fsr_key = SettingRequiresRestart("qel_native_fsr") ? "qel_native_fsr" : nullptr;
  int selection = FsrEntry(ReadSettingValue("qel_native_fsr"));
  if (ChoiceRow(host.rows, "Upscaling / anti-aliasing", fsr_key, selection, kFsrLabels,
                FsrHelp(LiveSettingValue("qel_native_renderer") == "native"))) {
    StageSetting("qel_native_fsr", kFsrValues[static_cast<std::size_t>(selection)]);
  }
  if (selection != 0) {
    // The inputs are read again here, after a possible change above. Passing true is right because
    // DrawGraphicsPage calls this function only when the option is registered.
    DimmedBodyText(host.rows.scale, FsrSceneLine(ResolutionInputs(true), selection).c_str());
    if (host.callbacks.upscaler_status) {
      const std::string status = host.callbacks.upscaler_status();
      // An empty status means there is nothing to report, so no warning is drawn.
      if (!status.empty()) {
        WarningBodyText(host.rows.scale, ("FSR is unavailable, so it is off: " + status).c_str());
      }
    }
  }
  if (!Registered("qel_native_fsr_sharpness")) return;
  const char* sharpness_key =
      SettingRequiresRestart("qel_native_fsr_sharpness") ? "qel_native_fsr_sharpness" : nullptr;
  BeginSettingRow(host.rows, "Upscaler sharpness", sharpness_key);
  float sharpness = static_cast<float>(SettingDouble(ReadSettingValue("qel_native_fsr_sharpness"), 0.0));
  // With upscaling off (entry 0) the slider is greyed out but still shows the stored sharpness. It
  // follows a change made in the row above within the same frame.
  ImGui::BeginDisabled(selection == 0);
  if (ImGui::SliderFloat("##sharpness", &sharpness, 0.0f, 1.0f, "%.2f", ImGuiSliderFlags_AlwaysClamp)) {
    // Staged on each change during the drag, unlike the menu size slider, which waits for release.
    StageSetting("qel_native_fsr_sharpness", SettingFloatText(sharpness));
  }
  ImGui::EndDisabled();
  EndSettingRow(host.rows, "How much the upscaled image is sharpened. 0 is off; higher values bring out detail "
                           "but can add halos.");
}

void DrawClassicPresenter(SettingsPageHost& host) {
  if (!ShowClassicPresenter(LiveSettingValue("qel_native_renderer"), LiveSettingValue("qel_native_scene_backend"))) {
    return;
  }
  ImGui::Dummy(ImVec2(0.0f, 6.0f * host.rows.scale.ui_scale));
  DrawSectionHeading("Classic presenter", host.rows.scale);
  // Everything down to EndDisabled is for display. The rows edit local copies and their results
  // are dropped, so nothing is written back.
  ImGui::BeginDisabled(true);
  int post = PostEffectEntry(LiveSettingValue("swap_post_effect"));
  ChoiceRow(host.rows, "Post anti-aliasing", nullptr, post, kPostLabels, "Not implemented by this presenter yet.");
  int effect = PresentEffectEntry(LiveSettingValue("present_effect"));
  ChoiceRow(host.rows, "Upscaling effect", nullptr, effect, kEffectLabels,
            "The SDK presenter's AMD FidelityFX effects. Not implemented by this presenter yet.");
  BeginSettingRow(host.rows, "Output dithering", nullptr);
  bool dither = SettingIsOn(LiveSettingValue("present_dither"));
  ImGui::Checkbox("##dither", &dither);
  EndSettingRow(host.rows, "Not implemented by this presenter yet.");
  ImGui::EndDisabled();
}

}  // namespace

void DrawGraphicsPage(SettingsPageHost& host) {
  DrawSectionHeading("Graphics", host.rows.scale);
  const bool fsr_registered = Registered("qel_native_fsr");
  DrawQualityPreset(host, fsr_registered);
  DrawRenderer(host);
  DrawGraphicsApi(host);
  DrawRenderResolution(host, fsr_registered);
  if (fsr_registered) DrawUpscaling(host);
  int msaa = MsaaEntry(SettingInteger(ReadSettingValue("qel_native_msaa"), 0));
  if (ChoiceRow(host.rows, "Scene anti-aliasing", "qel_native_msaa", msaa, kMsaaLabels,
                "Smooths jagged edges of 3D geometry. 4x looks best and costs the most GPU time and memory. The HUD "
                "and menus are not affected.")) {
    StageSetting("qel_native_msaa", std::to_string(kMsaaValues[static_cast<std::size_t>(msaa)]));
  }
  int filtering = AnisotropicEntry(LiveSettingValue("qel_native_anisotropic_filtering"));
  if (ChoiceRow(host.rows, "Texture filtering", nullptr, filtering, kFilterLabels,
                "Keeps ground and wall textures sharp at shallow angles. Applies immediately; 16x costs very "
                "little on modern GPUs.")) {
    // Entry 0, the game default, is stored as -1, "Off" as 0, and "Anisotropic 16x", entry 6, as
    // 5.
    ApplySettingNow("qel_native_anisotropic_filtering", std::to_string(filtering - 1));
  }
  DrawClassicPresenter(host);
}

}  // namespace qel
