/*
 * Checks camera matrices on their way into and out of big-endian material constants, then the bone
 * matrices built for a model's meshes. Writing fills one named constant from the pass camera, and
 * recovery rebuilds a camera from bindings and constants, so the first test runs one into the
 * other. Matrices with numbered elements make a transposed or misplaced read show up as a wrong
 * number. The bone tests cover per-mesh world matrices and the capped palette.
 */
#include "native_graphics/scene/native_pass_camera.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/native_bone_worlds.h"
#include "passes/numbered_pass_camera.h"

namespace qel::native {
namespace {

// The 0xEE fill makes an untouched byte recognisable. Register class 1 is the one that group 1's
// bindings look in.
NativeMaterialConstantRecord Constant(const char* name, std::size_t size, std::uint8_t per_frame = 1,
                                      std::uint32_t register_class = 1) {
  return {register_class, name, std::vector<std::uint8_t>(size, 0xEE), 0, per_frame};
}

// Reads one float as row r, column col of a constant whose four registers hold four big-endian
// words each.
float Element(const NativeMaterialConstantRecord& c, std::size_t r, std::size_t col) {
  return std::bit_cast<float>(kuv::LoadBE32(c.bytes.data() + 4 * (4 * r + col)));
}

TEST(NativePassCameraTest, TheFourCameraConstantsTakeTheirMatrices) {
  struct Case {
    const char* name;
    float first;  // the source matrix's element 0
    bool transposed;
  };
  const Case cases[] = {{"g_mProjection", 100, true},
                        {"g_mView", 0, true},
                        {"g_mViewProjection", 200, true},
                        {"g_mViewTranspose", 0, false}};
  const NativeScenePassCamera camera = test::NumberedPassCamera();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NativeMaterialConstantRecord constant = Constant(c.name, 64);
    ASSERT_TRUE(WriteNativePassCameraConstant(camera, constant));
    for (std::size_t r = 0; r < 4; ++r) {
      for (std::size_t col = 0; col < 4; ++col) {
        // For r = 1, col = 2 a transposed constant takes source element 4 * 2 + 1 = 9, so
        // g_mProjection must hold 109 there. g_mViewTranspose takes element 6, since it carries
        // the view in its stored order.
        const std::size_t source = c.transposed ? 4 * col + r : 4 * r + col;
        EXPECT_EQ(Element(constant, r, col), c.first + source);
      }
    }
    // The write is the inverse of the recovery of a register-major binding.
    const std::int32_t kind = c.name == std::string("g_mProjection")       ? 2
                              : c.name == std::string("g_mViewProjection") ? 3
                              : c.name == std::string("g_mView")           ? 1
                                                                           : 5;
    // A view without a projection is not a camera, so the constant under test is paired with the
    // half it lacks. The view-projection is paired with the projection too.
    NativeMaterialConstantRecord other = Constant(kind == 2 ? "g_mView" : "g_mProjection", 64);
    ASSERT_TRUE(WriteNativePassCameraConstant(camera, other));
    // The 1 at the end of each binding marks it register-major, which is the layout the writer
    // produces.
    const std::vector<NativeCameraBindingGroup> groups = {
        {1, {{kind, 0, 1}, {kind == 2 ? 1 : 2, 0, 1}}}};
    const std::vector<NativeMaterialConstantRecord> constants = {constant, other};
    const std::optional<NativeConstantCamera> recovered = RecoverNativeCameraFromConstants(groups, constants);
    ASSERT_TRUE(recovered.has_value());
    const NativeCameraMatrix& m = kind == 2 ? recovered->projection : kind == 3 ? *recovered->view_projection
                                                                                : recovered->view;
    const std::array<float, 16>& expected = kind == 2 ? camera.projection : kind == 3 ? camera.view_projection
                                                                                      : camera.view;
    EXPECT_EQ(m, expected);
  }
}

TEST(NativePassCameraTest, OnlyPerFrameCameraConstantsOfFourRegistersAreWritten) {
  const NativeScenePassCamera camera = test::NumberedPassCamera();
  // This constant is per-frame and has a known name, so its 48 bytes are an error. The same size
  // with per_frame 0 is quietly skipped below, which means the per-frame test must come before the
  // size test.
  NativeMaterialConstantRecord short_one = Constant("g_mView", 48);
  try {
    WriteNativePassCameraConstant(camera, short_one);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "native pass camera requires four registers");
  }
  // g_mViewX shows that names are matched whole, not by prefix.
  for (NativeMaterialConstantRecord constant :
       {Constant("g_mView", 48, 0), Constant("g_mView", 64, 0), Constant("g_mWorld", 64), Constant("g_mViewX", 64)}) {
    SCOPED_TRACE(constant.name);
    const std::vector<std::uint8_t> before = constant.bytes;
    EXPECT_FALSE(WriteNativePassCameraConstant(camera, constant));
    EXPECT_EQ(constant.bytes, before);
  }
}

// Stores the elements in index order without transposing, so each case decides by its binding how
// they are read.
std::vector<std::uint8_t> Image(const NativeCameraMatrix& m) {
  std::vector<std::uint8_t> bytes(64);
  for (std::size_t i = 0; i < 16; ++i) kuv::StoreBE32(bytes.data() + 4 * i, std::bit_cast<std::uint32_t>(m[i]));
  return bytes;
}

TEST(NativePassCameraTest, RecoveryNeedsOneConsistentCamera) {
  NativeCameraMatrix a{};
  for (std::size_t i = 0; i < 16; ++i) a[i] = 1.0f + i;
  NativeCameraMatrix at{};
  for (std::size_t r = 0; r < 4; ++r) {
    for (std::size_t c = 0; c < 4; ++c) at[4 * c + r] = a[4 * r + c];
  }
  // Element 5 is on the diagonal, where a and at both hold 6; here it becomes 7 and the two views
  // disagree.
  NativeCameraMatrix off = at;
  off[5] += 1.0f;
  NativeCameraMatrix nan_a = a;
  // Element 3 of a lands at index 12 of its transpose, so both records carry the NaN in the same
  // place. NaN equals nothing, itself included, so they still count as disagreeing.
  nan_a[3] = std::numeric_limits<float>::quiet_NaN();
  NativeCameraMatrix nan_at = at;
  nan_at[12] = std::numeric_limits<float>::quiet_NaN();
  const auto record = [](const char* name, const NativeCameraMatrix& m) {
    return NativeMaterialConstantRecord{1, name, Image(m), 0, 1};
  };
  struct Case {
    const char* name;
    std::vector<NativeCameraBindingGroup> groups;
    std::vector<NativeMaterialConstantRecord> constants;
    bool camera;
    bool view_projection;
    // One flag per constant, in their order: 1 if the camera was recovered from it, 0 for an
    // unrelated one such as g_x.
    std::vector<std::uint8_t> flags;
    NativeCameraMatrix view{};
  };
  // Each binding is a kind, a second number that stays 0 here, and 1 for register-major. Kinds 1,
  // 2, 3 and 5 are view, projection, view-projection and view transpose; a kind 4 in any group
  // makes recovery fail, even beside a usable view-projection.
  const Case cases[] = {
      {"only the view-projection", {{1, {{3, 0, 0}}}}, {record("g_mViewProjection", a)}, true, true, {1}, {}},
      {"only the view", {{1, {{1, 0, 0}}}}, {record("g_mView", a)}, false, false, {}},
      {"view and view transpose agree",
       {{1, {{1, 0, 0}, {5, 0, 0}, {2, 0, 0}}}},
       {record("g_mView", a), record("g_mViewTranspose", at), record("g_mProjection", a), record("g_x", a)},
       true, false, {1, 1, 1, 0}, a},
      {"one element off",
       {{1, {{1, 0, 0}, {5, 0, 0}, {2, 0, 0}}}},
       {record("g_mView", a), record("g_mViewTranspose", off), record("g_mProjection", a)}, false, false, {}},
      {"NaN in both",
       {{1, {{1, 0, 0}, {5, 0, 0}, {2, 0, 0}}}},
       {record("g_mView", nan_a), record("g_mViewTranspose", nan_at), record("g_mProjection", a)}, false, false, {}},
      {"a kind-4 binding",
       {{1, {{3, 0, 0}}}, {0, {{4, 0, 0}}}},
       {record("g_mViewProjection", a)}, false, false, {}},
      {"register-major view transpose",
       {{1, {{5, 0, 1}, {2, 0, 0}}}},
       {record("g_mViewTranspose", at), record("g_mProjection", a)}, true, false, {1, 1}, at},
      {"the pixel group finds no vertex constant", {{0, {{3, 0, 0}}}}, {record("g_mViewProjection", a)}, false, false,
       {}},
      {"a short constant", {{1, {{3, 0, 0}}}}, {{1, "g_mViewProjection", std::vector<std::uint8_t>(48), 0, 1}}, false,
       false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The 9 is a marker: success must replace the whole vector, and failure must leave it alone.
    std::vector<std::uint8_t> flags = {9};
    const std::optional<NativeConstantCamera> camera = RecoverNativeCameraFromConstants(c.groups, c.constants, &flags);
    ASSERT_EQ(camera.has_value(), c.camera);
    if (!camera) {
      EXPECT_EQ(flags, std::vector<std::uint8_t>{9}) << "left as it was";
      continue;
    }
    EXPECT_EQ(flags, c.flags);
    EXPECT_EQ(camera->view_projection.has_value(), c.view_projection);
    EXPECT_EQ(camera->parameters[5], 1.0f);
    EXPECT_FALSE(camera->derived);
    if (c.view_projection) {
      // With only a view-projection there is nothing to split it by, so view and projection come
      // back as identity.
      const NativeCameraMatrix identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
      EXPECT_EQ(camera->view, identity);
      EXPECT_EQ(camera->projection, identity);
      EXPECT_EQ(*camera->view_projection, a) << "component-major: read as the registers hold it";
    } else {
      EXPECT_EQ(camera->view, c.view);
    }
  }
}

NativeModelBatch Mesh(bool bound, std::uint32_t bone) {
  NativeModelBatch mesh;
  mesh.boneBound = bound;
  mesh.bone = bone;
  return mesh;
}

TEST(NativeBoneWorldsTest, UnboundMeshesRepeatTheMatrixBeforeThem) {
  std::vector<NativePoseMatrix> poses(2);
  for (std::size_t i = 0; i < 16; ++i) {
    poses[0][i] = static_cast<float>(i);
    poses[1][i] = 50.0f + i;
  }
  NativeGuestMatrixBytes world{};
  for (std::size_t i = 0; i < 64; ++i) world[i] = static_cast<std::uint8_t>(i);
  // The third mesh names bone 0 but is unbound, so it must repeat the second mesh's matrix, not
  // take pose 0. The first has no mesh before it and falls back to the world passed in.
  const std::vector<NativeModelBatch> meshes = {Mesh(false, 0), Mesh(true, 1), Mesh(false, 0), Mesh(true, 0)};
  const std::vector<NativeGuestMatrixBytes> worlds = ComposeNativeModelBoneWorlds(meshes, poses, world);
  ASSERT_EQ(worlds.size(), 4u);
  EXPECT_EQ(worlds[0], world);
  for (std::size_t r = 0; r < 4; ++r) {
    for (std::size_t c = 0; c < 4; ++c) {
      EXPECT_EQ(std::bit_cast<float>(kuv::LoadBE32(worlds[1].data() + 4 * (4 * c + r))), poses[1][4 * r + c]);
    }
  }
  EXPECT_EQ(worlds[2], worlds[1]);
  // Word 1 of the transposed pose 0 is its element 4, whose value is 4.
  EXPECT_EQ(std::bit_cast<float>(kuv::LoadBE32(worlds[3].data() + 4)), 4.0f);

  // Two poses make bone 1 the last valid index, so 2 must throw.
  const std::vector<NativeModelBatch> past = {Mesh(true, 2)};
  try {
    ComposeNativeModelBoneWorlds(past, poses, world);
    ADD_FAILURE() << "no exception";
  } catch (const std::out_of_range& error) {
    EXPECT_STREQ(error.what(), "native model world bone out of range");
  }
}

TEST(NativeBoneWorldsTest, ThePaletteHoldsThreeColumnsOfAtMostCapacityBones) {
  std::vector<NativePoseMatrix> poses(80);
  for (std::size_t k = 0; k < poses.size(); ++k) {
    for (std::size_t i = 0; i < 16; ++i) poses[k][i] = static_cast<float>(100 * k + i);
  }
  struct Case {
    std::size_t poses;
    std::uint32_t capacity;
    std::size_t rows;
  };
  // The row count is the smaller of pose count and capacity, and either may be zero.
  for (const Case& c : {Case{80, 64, 64}, Case{80, 68, 68}, Case{10, 64, 10}, Case{0, 64, 0}, Case{5, 0, 0}}) {
    const std::vector<NativeBonePaletteRow> rows =
        CopyNativeBonePalette(std::span<const NativePoseMatrix>(poses.data(), c.poses), c.capacity);
    ASSERT_EQ(rows.size(), c.rows);
    if (rows.empty()) continue;
    const NativeBonePaletteRow& last = rows.back();
    const std::size_t k = rows.size() - 1;
    for (std::size_t column = 0; column < 3; ++column) {
      for (std::size_t r = 0; r < 4; ++r) {
        float value = 0;
        // Palette floats are in host byte order, unlike the big-endian worlds above. With 68 rows,
        // column 2 and r = 1 sit at byte 36 and must hold element 6 of pose 67, which is 6706;
        // column 3 is left out.
        std::memcpy(&value, last.data() + 16 * column + 4 * r, 4);
        EXPECT_EQ(value, poses[k][4 * r + column]);
      }
    }
  }
}

}  // namespace
}  // namespace qel::native
