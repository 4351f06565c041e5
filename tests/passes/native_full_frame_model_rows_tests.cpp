/*
 * These tests cover the checks made before model rows, constant uploads and palette bytes are
 * reused or replaced. Draw states are compared by object identity, rows are matched against new
 * constant records while camera values are read out of them, and palette ranges are copied from
 * images into captured buffers. Refusals arrive either as a false result or as a runtime_error,
 * whose exact message ErrorOf hands to the test.
 */
#include "native_graphics/passes/native_full_frame_model_rows.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// Beside the rows' header in one file: the build's per-item state and the
// rows' item draw state must not share a name.
#include "native_graphics/passes/native_model_item_states.h"
#include "native_graphics/scene/native_scene_pass_camera.h"

namespace qel::native {
namespace {

// Returns an empty string when nothing is thrown, so comparing with a non-empty message also fails
// if the action succeeds. Exceptions not derived from std::runtime_error pass through and fail the
// test.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
}

// Fills the whole payload with one byte value, so two records of the same name and size differ
// exactly when their fill or per_frame differs.
NativeMaterialConstantRecord Constant(const char* name, std::size_t size, std::uint8_t fill, std::uint8_t per_frame) {
  return {1, name, std::vector<std::uint8_t>(size, fill), 0, per_frame};
}

TEST(ModelRowsTest, DrawStatesCompareTheirObjectsAndEveryBinding) {
  auto texture = std::make_shared<int>(1);
  NativeFullFrameItemDrawState a;
  a.first = texture;
  a.textures[3] = {texture, 2, {1, 0, 1}};
  NativeFullFrameItemDrawState b = a;
  EXPECT_TRUE(SameNativeFullFrameModelItemState(a, b));
  // Another reference to the same object is the same.
  b.first = std::shared_ptr<const void>(texture, texture.get());
  EXPECT_TRUE(SameNativeFullFrameModelItemState(a, b));
  // Each variant starts again from a, so every mismatch below has a single cause.
  NativeFullFrameItemDrawState c = a;
  c.textures[3].flags[2] = 0;
  EXPECT_FALSE(SameNativeFullFrameModelItemState(a, c));
  c = a;
  // The new int also holds 1, but it is another object, so equal contents do not make the states
  // equal.
  c.textures[3].texture = std::make_shared<int>(1);
  EXPECT_FALSE(SameNativeFullFrameModelItemState(a, c));
  c = a;
  c.words[15] = 1;
  EXPECT_FALSE(SameNativeFullFrameModelItemState(a, c));
}

TEST(ModelRowsTest, ADynamicParameterMayChangeInValueButNotInLength) {
  NativeScenePassCamera pass;
  // Gives view the values 1 to 16 and projection 20 to 35, so swapped or shifted matrices would
  // show up in the comparisons below.
  for (int i = 0; i < 16; ++i) {
    pass.view[i] = static_cast<float>(i + 1);
    pass.projection[i] = static_cast<float>(i + 20);
  }
  NativeMaterialConstantRecord view = Constant("g_mView", 64, 0, 1);
  NativeMaterialConstantRecord projection = Constant("g_mProjection", 64, 0, 1);
  // The record starts as 64 zero bytes, room for the 16 floats of one matrix, and is overwritten
  // with the pass's values.
  ASSERT_TRUE(WriteNativePassCameraConstant(pass, view));
  ASSERT_TRUE(WriteNativePassCameraConstant(pass, projection));
  const NativeMaterialConstantRecord colour = Constant("g_vColour", 16, 7, 0);
  NativeFullFrameModelRowState row;
  // The row keeps zeroed matrices, so it differs in value from the moved records in both camera
  // parameters and agrees only in the colour.
  row.parameters = {Constant("g_mView", 64, 0, 1), Constant("g_mProjection", 64, 0, 1), colour};
  // Runs parallel to parameters: the two matrices may change, the colour may not.
  row.dynamic = {1, 1, 0};
  row.has_dynamic = true;
  const std::vector<NativeCameraBindingGroup> bindings = {{1, {{1, 0, 1}, {2, 0, 1}}}};
  NativeConstantCamera camera;
  const std::vector<NativeMaterialConstantRecord> moved = {view, projection, colour};
  // Succeeds although both matrices differ from the row's, and fills camera from the new records
  // through the bindings.
  EXPECT_TRUE(MatchNativeFullFrameModelRow(row, moved, &bindings, camera));
  EXPECT_EQ(camera.view, pass.view);
  EXPECT_EQ(camera.projection, pass.projection);
  // Without bindings a row with dynamic parameters never matches.
  EXPECT_FALSE(MatchNativeFullFrameModelRow(row, moved, nullptr, camera));
  // 80 bytes against the row's 64: a dynamic parameter is still held to its length.
  const std::vector<NativeMaterialConstantRecord> longer = {Constant("g_mView", 80, 0, 1), projection, colour};
  EXPECT_FALSE(MatchNativeFullFrameModelRow(row, longer, &bindings, camera));
  // The colour is not dynamic, so a fill of 8 instead of 7 is enough to refuse the row.
  const std::vector<NativeMaterialConstantRecord> recoloured = {view, projection, Constant("g_vColour", 16, 8, 0)};
  EXPECT_FALSE(MatchNativeFullFrameModelRow(row, recoloured, &bindings, camera));
  // The span covers just the first two records, so the count no longer equals the row's three
  // parameters.
  EXPECT_FALSE(MatchNativeFullFrameModelRow(row, {moved.data(), 2}, &bindings, camera));
  // Without dynamic parameters every byte counts and no camera is needed.
  row.has_dynamic = false;
  // The per-parameter flags are still {1, 1, 0}, but has_dynamic overrides them, so the zeroed
  // matrices no longer match the moved ones.
  EXPECT_FALSE(MatchNativeFullFrameModelRow(row, moved, nullptr, camera));
  EXPECT_TRUE(MatchNativeFullFrameModelRow(row, row.parameters, nullptr, camera));
}

TEST(ModelRowsTest, UploadsMustFitTheirRegisters) {
  struct Case {
    std::uint32_t registers;
    std::uint64_t bytes;
    bool allow_longer;
    std::uint64_t need;  // ~0: refused
  };
  // A register takes 16 bytes, so 4 registers need 64. An upload of 80 is refused unless longer
  // ones are allowed, and then still only 64 are needed; 48 is too short either way. With no
  // registers nothing is needed, whatever the upload's size.
  const Case cases[] = {{4, 64, false, 64}, {4, 80, false, ~0ull}, {4, 80, true, 64},
                        {4, 48, true, ~0ull}, {0, 32, false, 0},    {0, 0, false, 0}};
  for (const Case& c : cases) {
    if (c.need == ~0ull) {
      EXPECT_EQ(ErrorOf([&] { NativePaletteUploadBytes(c.registers, c.bytes, c.allow_longer); }),
                "native material shader changed register requirements");
    } else {
      EXPECT_EQ(NativePaletteUploadBytes(c.registers, c.bytes, c.allow_longer), c.need);
    }
  }
}

TEST(ModelRowsTest, PaletteRangesStopAtCapturedMatrices) {
  const std::vector<std::uint8_t> image(256, 0xAB);
  // Only stage 0, slot 2 has an image; an empty span stands for a missing one. The span points
  // into image, which must outlive every call.
  const NativePaletteImage images = [&](std::uint32_t stage, std::uint32_t slot) {
    return stage == 0 && slot == 2 ? std::span<const std::uint8_t>(image) : std::span<const std::uint8_t>{};
  };
  // Builds a fresh zeroed buffer with one matrix starting at byte 128, since a successful
  // replacement changes the buffer in place.
  const auto buffers = [] {
    return std::vector<NativeCapturedConstantBuffer>{{0, 2, std::vector<std::uint8_t>(256, 0), {{0, 128, 0}}}};
  };
  // Ends exactly where the matrix begins.
  std::vector<NativeCapturedConstantBuffer> copy = buffers();
  // Covers bytes 64 to 127, as 64 + 64 = 128 is an exclusive end. Byte 128 must therefore stay 0.
  const NativePaletteWrittenRange fits{0, 2, 64, 64};
  ReplaceNativePaletteRanges({&fits, 1}, images, copy);
  EXPECT_EQ(copy[0].bytes[64], 0xAB);
  EXPECT_EQ(copy[0].bytes[127], 0xAB);
  EXPECT_EQ(copy[0].bytes[128], 0);
  // Covers its first byte.
  copy = buffers();
  // One byte longer, so it reaches byte 128 and the whole replacement is refused.
  const NativePaletteWrittenRange covers{0, 2, 64, 65};
  EXPECT_EQ(ErrorOf([&] { ReplaceNativePaletteRanges({&covers, 1}, images, copy); }),
            "native palette capture cannot replace a captured matrix");
  // Missing images, buffers and ranges past the image.
  for (const NativePaletteWrittenRange range : {NativePaletteWrittenRange{1, 2, 0, 16}, NativePaletteWrittenRange{0, 3, 0, 16},
                                                NativePaletteWrittenRange{0, 2, 257, 0},
                                                NativePaletteWrittenRange{0, 2, 250, 16}}) {
    copy = buffers();
    EXPECT_EQ(ErrorOf([&] { ReplaceNativePaletteRanges({&range, 1}, images, copy); }),
              "native palette capture image missing");
  }
  copy = buffers();
  // The range still ends at 128 and would fit the shortened buffer, yet it is refused while the
  // image keeps 256 bytes, so a fitting range alone is not enough.
  copy[0].bytes.resize(128);
  EXPECT_EQ(ErrorOf([&] { ReplaceNativePaletteRanges({&fits, 1}, images, copy); }),
            "native palette capture image missing");
}

}  // namespace
}  // namespace qel::native
