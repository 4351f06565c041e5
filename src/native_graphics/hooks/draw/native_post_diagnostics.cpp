/*
 * Decides whether a post pass is to be diagnosed and, if so, logs its inputs, constants, offsets
 * and kernel. RunNativePostDiagnostics gathers flags and frame state into one input struct, and
 * SelectNativePostDiagnosticPass applies the gates and numbers the pass using the shared frame
 * record. The formatting and path helpers keep no state. Exceptions derived from std::exception
 * that are thrown while describing a pass are logged here and do not reach the caller.
 */
#include "native_graphics/hooks/draw/native_post_diagnostics.h"

#include <algorithm>
#include <array>
#include <exception>
#include <vector>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/hooks/draw/native_indexed_draw.h"
#include "native_graphics/hooks/frame/full_scene_overrides.h"
#include "native_graphics/hooks/frame/native_full_scene.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/shaders/native_shader_bindings.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kPassesPerFrame = 32;
constexpr std::int64_t kLargestLimit = 128;
constexpr std::array<std::uint64_t, 8> kMilestones = {1, 2, 3, 30, 60, 120, 600, 1800};
constexpr std::array<const char*, 4> kInputSamplers = {"m_DiffuseTexture0_Sampler", "m_DiffuseTexture1_Sampler",
                                                       "m_Tone_Sampler", "m_OldTone_Sampler"};
constexpr std::array<const char*, 3> kConstants = {"g_PostEffect_MiddleGray", "g_PostEffect_LuminanceWhite",
                                                   "g_PostEffect_ToneMap"};

// Under the bridge mutex.
NativePostDiagnosticFrames g_frames;

}  // namespace

bool NativePostDiagnosticFrameSelected(std::uint64_t frame, std::int64_t start_frame, std::int64_t interval) {
  // A start frame of 1 or more replaces the milestones: start 100 with interval 50 selects 100,
  // 150, 200 and so on. An interval below 1 then selects nothing, and testing it first also keeps
  // the remainder from dividing by zero.
  if (start_frame >= 1) {
    const std::uint64_t start = static_cast<std::uint64_t>(start_frame);
    return frame >= start && interval >= 1 && (frame - start) % static_cast<std::uint64_t>(interval) == 0;
  }
  if (std::find(kMilestones.begin(), kMilestones.end(), frame) != kMilestones.end()) return true;
  // Without a start frame the interval adds its multiples to the milestones; below 1 it leaves the
  // milestones alone.
  return interval >= 1 && frame % static_cast<std::uint64_t>(interval) == 0;
}

std::optional<NativePostDiagnosticPass> SelectNativePostDiagnosticPass(NativePostDiagnosticFrames& frames,
                                                                      const NativePostDiagnosticInputs& inputs) {
  // A zero target is accepted only for the final bloom pass.
  if (!inputs.final_bloom && inputs.target == 0) return std::nullopt;
  if (inputs.fingerprint != kGuestPostEffectFingerprint) return std::nullopt;
  if (!inputs.scene_color || inputs.prefix.empty() || !inputs.scene_drawn) return std::nullopt;
  // Frames are numbered from 1, one past the finished count. Zero, reached only by wrapping, is
  // refused because it is also the frame record's initial value.
  const std::uint64_t frame = inputs.indexed_frames + 1;
  if (frame == 0) return std::nullopt;
  // Clamped while still signed: a negative limit becomes 0 and turns diagnostics off instead of
  // converting to a huge count, and 500 acts as 128.
  const std::uint64_t limit = static_cast<std::uint64_t>(std::clamp<std::int64_t>(inputs.limit, 0, kLargestLimit));
  if (inputs.captures >= limit) return std::nullopt;
  if (!NativePostDiagnosticFrameSelected(frame, inputs.start_frame, inputs.interval)) return std::nullopt;
  // The record is touched only after the gates above have passed, so numbers run over diagnosed
  // passes, 1 to 32, and restart when the frame changes.
  if (frame == frames.frame) {
    if (frames.passes >= kPassesPerFrame) return std::nullopt;
  } else {
    frames.frame = frame;
    frames.passes = 0;
  }
  return NativePostDiagnosticPass{frame, ++frames.passes};
}

std::string SanitizeNativeCaptureName(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!kept) c = '_';
  }
  return out;
}

std::string NativePostInputCapturePath(std::string_view prefix, std::uint32_t pass, std::string_view entry,
                                       std::string_view sampler, std::uint64_t frame) {
  // The prefix is used as given and may name folders; only the entry and sampler are sanitized.
  // Prefix cap, pass 2, entry Blur, sampler m_Tone_Sampler and frame 30 give
  // cap.pass.2.Blur.input.m_Tone_Sampler.30.bmp.
  return fmt::format("{}.pass.{}.{}.input.{}.{}.bmp", prefix, pass, SanitizeNativeCaptureName(entry),
                     SanitizeNativeCaptureName(sampler), frame);
}

std::string FormatNativeDownsampleOffsets(std::span<const float> values) {
  std::string text;
  // The bound admits whole pairs only: five values print two pairs and the fifth is left out.
  for (std::size_t i = 0; i + 2 <= values.size(); i += 2) {
    text += fmt::format("{}({},{})", i == 0 ? "" : " ", values[i], values[i + 1]);
  }
  return text;
}

std::string FormatNativeBlurKernel(std::span<const float> values, float& weight_sum) {
  std::string text;
  // Starts from zero whatever the caller passed in. The values 0, 0, 0.5, 1, 0, 0.25 give
  // (0,0)*0.5 (1,0)*0.25 and a sum of 0.75.
  weight_sum = 0.0f;
  for (std::size_t i = 0; i + 3 <= values.size(); i += 3) {
    text += fmt::format("{}({},{})*{}", i == 0 ? "" : " ", values[i], values[i + 1], values[i + 2]);
    weight_sum += values[i + 2];
  }
  return text;
}

bool NativePostSceneDrawn(const NativeFullSceneState& scenes, std::uint64_t indexed_submitted) {
  // The submitted count must exceed the baseline; an equal count means no indexed draw was added.
  return indexed_submitted > scenes.indexed_draw_baseline || scenes.full_frame_scene_output;
}

void RunNativePostDiagnostics(Bridge& bridge, bool final_bloom, std::uint32_t target, std::uint64_t fingerprint,
                              ShaderBindings& pixel, std::uint32_t width, std::uint32_t height) {
  const bool scene_color = FLAGS_qel_native_output_capture_scene_color_storage_();
  // With scene colour capture off the prefix stays empty, which the gate refuses as well.
  const std::string prefix = scene_color ? std::string(FLAGS_qel_native_scene_capture_storage_().Get()) : std::string();
  const NativeFullSceneState& scenes = FullSceneStateLocked(bridge);
  NativePostDiagnosticInputs inputs;
  inputs.final_bloom = final_bloom;
  inputs.target = target;
  inputs.fingerprint = fingerprint;
  inputs.scene_color = scene_color;
  // A view into the local string above, which therefore has to outlive the selection.
  inputs.prefix = prefix;
  inputs.scene_drawn = NativePostSceneDrawn(scenes, IndexedDrawCounters().submitted);
  inputs.indexed_frames = scenes.indexed_output_frames;
  inputs.captures = scenes.output_captures_taken;
  inputs.limit = FLAGS_qel_native_output_capture_limit_storage_();
  inputs.start_frame = FLAGS_qel_native_output_capture_start_frame_storage_();
  inputs.interval = FLAGS_qel_native_output_capture_interval_storage_();
  const std::optional<NativePostDiagnosticPass> pass = SelectNativePostDiagnosticPass(g_frames, inputs);
  if (!pass) return;
  const auto core = kuv::GetLogger("core");
  // The pass number is already spent here. A throw from one input skips the remaining inputs as
  // well as the constants, offsets and kernel of this pass.
  try {
    core->info("Native post chain pass: frame={}, pass={}, shader={}, target={}x{}", pass->frame, pass->pass,
               pixel.EntryName(), width, height);
    for (const char* sampler : kInputSamplers) DescribeNativePostInput(bridge, pixel, sampler, *pass, prefix);
    for (const char* name : kConstants) {
      const std::vector<float> values = pixel.ReadDiagnosticFloatVector(name);
      // An empty result means there is nothing to print, and the test also guards front(), which
      // needs an element. Only the first component is logged.
      if (!values.empty()) {
        core->info("Native exact post constant: frame={}, pass={}, {}={}", pass->frame, pass->pass, name,
                   values.front());
      }
    }
    if (const std::vector<float> offsets = pixel.ReadDiagnosticFloatArray("m_DownsampleUVOffset"); !offsets.empty()) {
      // Two floats make one offset, so the count is half the array; a kernel tap below takes
      // three.
      core->info("Native exact post downsample offsets: frame={}, pass={}, count={}, uv={}", pass->frame, pass->pass,
                 offsets.size() / 2, FormatNativeDownsampleOffsets(offsets));
    }
    if (const std::vector<float> kernel = pixel.ReadDiagnosticFloatArray("m_GaussBlurUVOffset"); !kernel.empty()) {
      float sum = 0.0f;
      const std::string text = FormatNativeBlurKernel(kernel, sum);
      core->info("Native exact post blur kernel: frame={}, pass={}, taps={}, weight_sum={}, offsets={}", pass->frame,
                 pass->pass, kernel.size() / 3, sum, text);
    }
  } catch (const std::exception& error) {
    core->error("Native post input capture: {}", error.what());
  }
}

void ResetNativePostDiagnosticsForTest() { g_frames = NativePostDiagnosticFrames{}; }

}  // namespace qel::native
