#pragma once

// Exact diagnostics of the guest's own post passes on selected frames: each
// pass's input textures (size, format, centre pixel, value range, negative
// radiance) with BMP captures, and its tone constants, downsample offsets
// and blur kernel. It never changes what is drawn; its failures never fail
// the pass.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qel::native {

struct Bridge;
class ShaderBindings;

inline constexpr std::uint64_t kGuestPostEffectFingerprint = 0x6B7926F9747C6933ull;

struct NativeFullSceneState;

// What the gate reads of the pass and the frame.
struct NativePostDiagnosticInputs {
  bool final_bloom = false;
  std::uint32_t target = 0;
  std::uint64_t fingerprint = 0;
  bool scene_color = false;
  std::string_view prefix;
  bool scene_drawn = false;
  std::uint64_t indexed_frames = 0;
  std::uint64_t captures = 0;
  std::int64_t limit = 0;
  std::int64_t start_frame = 0;
  std::int64_t interval = 0;
};

// The frame of the last diagnosed pass and its pass count.
struct NativePostDiagnosticFrames {
  std::uint64_t frame = 0;
  std::uint32_t passes = 0;
};

struct NativePostDiagnosticPass {
  std::uint64_t frame = 0;
  std::uint32_t pass = 0;
};

// Scene drawing happened this frame: natively submitted indexed draws grew
// since it began, or the native full frame produced its scene output.
bool NativePostSceneDrawn(const NativeFullSceneState& scenes, std::uint64_t indexed_submitted);

// Whether frame `frame` is selected by the start frame and interval.
bool NativePostDiagnosticFrameSelected(std::uint64_t frame, std::int64_t start_frame, std::int64_t interval);
// The gate and the frame selection; the pass numbered when it is to be
// diagnosed (at most 32 passes a frame).
std::optional<NativePostDiagnosticPass> SelectNativePostDiagnosticPass(NativePostDiagnosticFrames& frames,
                                                                      const NativePostDiagnosticInputs& inputs);

// Every character outside [A-Za-z0-9_] replaced by '_': a name taken from
// the game's effect file never leaves the capture prefix's folder.
std::string SanitizeNativeCaptureName(std::string_view name);
// prefix.pass.<P>.<entry>.input.<sampler>.<F>.bmp
std::string NativePostInputCapturePath(std::string_view prefix, std::uint32_t pass, std::string_view entry,
                                       std::string_view sampler, std::uint64_t frame);

// "(u,v) (u,v) ..." over whole pairs; "(u,v)*w ..." over whole triples,
// with the weights' sum.
std::string FormatNativeDownsampleOffsets(std::span<const float> values);
std::string FormatNativeBlurKernel(std::span<const float> values, float& weight_sum);

// The pass's lines and captures; logs its own failures ("Native post
// input capture: {}"). Under the bridge mutex, on the drawing thread.
void RunNativePostDiagnostics(Bridge& bridge, bool final_bloom, std::uint32_t target, std::uint64_t fingerprint,
                              ShaderBindings& pixel, std::uint32_t width, std::uint32_t height);

// The input lines and captures of one sampler's texture (Direct3D 11
// read-backs; nothing elsewhere). Throws what fails.
void DescribeNativePostInput(Bridge& bridge, ShaderBindings& pixel, const std::string& sampler,
                             const NativePostDiagnosticPass& pass, std::string_view prefix);

void ResetNativePostDiagnosticsForTest();

}  // namespace qel::native
