// The exact post diagnostics' gate and frame selection, the capture name
// and the offset and kernel texts.

#include "native_graphics/hooks/draw/native_post_diagnostics.h"

#include "native_graphics/hooks/frame/native_full_scene.h"

#include <gtest/gtest.h>

#include <vector>

namespace qel::native {
namespace {

// Inputs that pass every condition of the gate, as long as the frame is a selected one. The frame
// number is indexed_frames + 1, so 0 stands for frame 1 and 29 for frame 30.
NativePostDiagnosticInputs Selected(std::uint64_t indexed_frames) {
  NativePostDiagnosticInputs inputs;
  inputs.final_bloom = true;
  inputs.fingerprint = kGuestPostEffectFingerprint;
  inputs.scene_color = true;
  inputs.prefix = "cap";
  inputs.scene_drawn = true;
  inputs.indexed_frames = indexed_frames;
  inputs.limit = 16;
  return inputs;
}

// Tries the frames from 1 up to and including last.
std::vector<std::uint64_t> SelectedFrames(std::int64_t start, std::int64_t interval, std::uint64_t last) {
  std::vector<std::uint64_t> frames;
  for (std::uint64_t frame = 1; frame <= last; ++frame) {
    if (NativePostDiagnosticFrameSelected(frame, start, interval)) frames.push_back(frame);
  }
  return frames;
}

TEST(PostDiagnostics, FrameSelection) {
  // With neither start nor interval, a fixed list of frames applies.
  EXPECT_EQ(SelectedFrames(0, 0, 2000), (std::vector<std::uint64_t>{1, 2, 3, 30, 60, 120, 600, 1800}));
  // An interval without a start adds its multiples to the fixed list: 100, 200, 300 and 400 join
  // it, while 120 stays.
  EXPECT_EQ(SelectedFrames(0, 100, 400), (std::vector<std::uint64_t>{1, 2, 3, 30, 60, 100, 120, 200, 300, 400}));
  // A start replaces the fixed list with start + n * interval, so frames 1 to 3 are gone.
  EXPECT_EQ(SelectedFrames(500, 50, 650), (std::vector<std::uint64_t>{500, 550, 600, 650}));
  // A start without an interval selects nothing, not even the start frame or the 600 and 1800 of
  // the fixed list.
  EXPECT_TRUE(SelectedFrames(500, 0, 2000).empty());
}

TEST(PostDiagnostics, TheGate) {
  struct Case {
    const char* name;
    void (*change)(NativePostDiagnosticInputs&);
    bool diagnosed;
  };
  // Each row but the first two-field one changes a single input of a passing set, so a wrong
  // result points to one condition. A guest target makes up for the missing bloom; 16 captures
  // meet the limit of 16; 4 indexed frames mean frame 5, which is not in the fixed list.
  const Case cases[] = {
      {"selected", [](NativePostDiagnosticInputs&) {}, true},
      {"another effect", [](NativePostDiagnosticInputs& i) { i.fingerprint = 1; }, false},
      {"neither bloom nor target", [](NativePostDiagnosticInputs& i) { i.final_bloom = false; }, false},
      {"a guest target", [](NativePostDiagnosticInputs& i) { i.final_bloom = false, i.target = 0x82000000; }, true},
      {"no scene colour", [](NativePostDiagnosticInputs& i) { i.scene_color = false; }, false},
      {"no prefix", [](NativePostDiagnosticInputs& i) { i.prefix = ""; }, false},
      {"no scene drawn", [](NativePostDiagnosticInputs& i) { i.scene_drawn = false; }, false},
      {"limit -5", [](NativePostDiagnosticInputs& i) { i.limit = -5; }, false},
      {"limit reached", [](NativePostDiagnosticInputs& i) { i.captures = 16; }, false},
      {"an unselected frame", [](NativePostDiagnosticInputs& i) { i.indexed_frames = 4; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh for each row, so passes counted in one case do not use up the allowance of another.
    NativePostDiagnosticFrames frames;
    NativePostDiagnosticInputs inputs = Selected(0);
    c.change(inputs);
    EXPECT_EQ(SelectNativePostDiagnosticPass(frames, inputs).has_value(), c.diagnosed);
  }
}

// A frame the native full frame drew counts as a frame with scene drawing,
// though no indexed draw was submitted natively; the flag goes when the
// next scene begins.
TEST(PostDiagnostics, AFullFrameSceneOutputCountsAsSceneDrawing) {
  struct Case {
    std::uint64_t baseline;
    std::uint64_t submitted;
    bool full_frame;
    bool drawn;
  };
  // Drawn means that the submitted count has moved past the baseline, as from 5 to 6, or that the
  // full-frame flag is set; either is enough.
  for (const Case& c : std::vector<Case>{{5, 5, false, false}, {5, 6, false, true}, {5, 5, true, true},
                                         {5, 6, true, true}}) {
    NativeFullSceneState scenes;
    scenes.indexed_draw_baseline = c.baseline;
    scenes.full_frame_scene_output = c.full_frame;
    EXPECT_EQ(NativePostSceneDrawn(scenes, c.submitted), c.drawn) << c.baseline << " " << c.submitted << " " << c.full_frame;
  }
}

TEST(PostDiagnostics, ThirtyTwoPassesAFrame) {
  NativePostDiagnosticFrames frames;
  for (std::uint32_t pass = 1; pass <= 32; ++pass) {
    const auto selected = SelectNativePostDiagnosticPass(frames, Selected(29));
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->frame, 30u);
    EXPECT_EQ(selected->pass, pass);
  }
  // The 33rd pass of frame 30 is refused although its inputs have not changed.
  EXPECT_FALSE(SelectNativePostDiagnosticPass(frames, Selected(29)));
  // Frame 60 is the next selected one, and its pass count starts again at 1.
  const auto next = SelectNativePostDiagnosticPass(frames, Selected(59));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->pass, 1u);
}

// A name from the game's effect file cannot reach outside the prefix's
// folder; real entry names are unchanged.
TEST(PostDiagnostics, TheCaptureNameIsSanitized) {
  EXPECT_EQ(NativePostInputCapturePath("cap", 2, "PS_Downsample_Tone", "m_Tone_Sampler", 30),
            "cap.pass.2.PS_Downsample_Tone.input.m_Tone_Sampler.30.bmp");
  // Each dot and slash becomes one underscore, so "../../" turns into six and no path separator is
  // left.
  EXPECT_EQ(NativePostInputCapturePath("cap", 1, "../../evil/x", "m_Tone_Sampler", 1),
            "cap.pass.1.______evil_x.input.m_Tone_Sampler.1.bmp");
  EXPECT_EQ(SanitizeNativeCaptureName("a\\b:c.d"), "a_b_c_d");
}

TEST(PostDiagnostics, OffsetsAndKernels) {
  const std::vector<float> offsets = {0.5f, -0.25f, 0.125f, 1.0f, 3.0f};
  // Offsets are read in pairs, and the fifth value, having no partner, is dropped.
  EXPECT_EQ(FormatNativeDownsampleOffsets(offsets), "(0.5,-0.25) (0.125,1)");
  // Entries are triples of x, y and weight; the trailing 7 does not complete one and is left out
  // of both the text and the sum.
  const std::vector<float> kernel = {0.1f, 0.0f, 0.25f, -0.1f, 0.0f, 0.5f, 7.0f};
  float sum = 0.0f;
  EXPECT_EQ(FormatNativeBlurKernel(kernel, sum), "(0.1,0)*0.25 (-0.1,0)*0.5");
  // 0.25 + 0.5 is exact in binary floating point, so plain equality holds.
  EXPECT_EQ(sum, 0.75f);
}

}  // namespace
}  // namespace qel::native
