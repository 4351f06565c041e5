/*
 * Checks the decisions made before a D3D12 device exists, as plain functions that need no GPU: how
 * upload bytes and views are divided among recorders, whether the debug layer may be turned on,
 * and what a fence timeout says. Tables hold the inputs and exact results. The debug layer cases
 * run their steps against one state object in order, because a decision depends on the devices
 * before it.
 */
#include "native_graphics/backend/d3d12/native_d3d12_device_plan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace qel::native {
namespace {

TEST(NativeD3D12DevicePlanTest, SplitsUploadBytesAndViewsBetweenRecorders) {
  struct Case {
    std::uint32_t recorders;
    std::uint64_t upload_bytes;
    std::uint32_t view_descriptors;
    std::uint64_t slice;
    std::uint32_t per;
  };
  // Both shares are rounded down, the upload slice further to a multiple of 256. For 33 recorders,
  // 16777216 / 33 is 508400, which becomes 1985 * 256 = 508160, and 1048576 / 33 gives 31775
  // views. For two recorders, 1000 / 2 = 500 becomes 256, and 5 / 2 gives 2.
  const Case cases[] = {
      {1, 16ull << 20, 65536, 16ull << 20, 65536},
      {33, 16ull << 20, 1048576, 508160, 31775},
      {3, 16ull << 20, 65536, 5592320, 21845},
      {2, 1000, 5, 256, 2},
  };
  for (const Case& c : cases) {
    const NativeD3D12DeviceShape shape = PlanNativeD3D12Device(3, c.recorders, c.upload_bytes, c.view_descriptors);
    EXPECT_EQ(shape.upload_slice_bytes, c.slice) << c.recorders;
    EXPECT_EQ(shape.views_per_recorder, c.per) << c.recorders;
  }
}

TEST(NativeD3D12DevicePlanTest, RefusesShapesThatCannotWork) {
  struct Case {
    std::uint32_t frames;
    std::uint32_t recorders;
    std::uint64_t upload_bytes;
    std::uint32_t view_descriptors;
    const char* message;
  };
  // A share that rounds to zero is refused: 8000 / 33 is 242 bytes, less than one 256-byte unit,
  // and 3 views among 4 recorders leave none.
  const Case cases[] = {
      {0, 1, 1 << 20, 64, "D3D12 needs at least one frame in flight"},
      {3, 0, 1 << 20, 64, "D3D12 needs at least one recorder"},
      {3, 33, 8000, 65536, "upload_bytes is too small to split between recorders"},
      {3, 4, 1 << 20, 3, "view_descriptors is too small to split between recorders"},
  };
  for (const Case& c : cases) {
    try {
      PlanNativeD3D12Device(c.frames, c.recorders, c.upload_bytes, c.view_descriptors);
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

TEST(NativeD3D12DevicePlanTest, DebugLayerPolicyFollowsTheFirstDeviceOfTheProcess) {
  const std::string kAfter =
      "the D3D12 debug layer was asked for after a device already existed; turning it on now would remove that "
      "device, so this one runs without it";
  const std::string kAlreadyOn = "the D3D12 debug layer is already on for this process, so this device has it too";
  const std::string kMissing = "the D3D12 debug layer was asked for but is not installed on this machine";
  // One device creation: whether it asks for the layer, the note it must get, and whether the
  // layer is on afterwards.
  struct Step {
    bool asked;
    std::string note;
    bool layer_on_after;
  };
  struct Case {
    const char* name;
    bool layer_installed;
    std::vector<Step> steps;
  };
  // The same request gets different notes by position. With the layer missing, the first device is
  // told it is not installed; the second is told a device already exists, because the first one
  // was created all the same.
  const Case cases[] = {
      {"first without, then asked", true, {{false, "", false}, {true, kAfter, false}, {false, "", false}}},
      {"first asked, installed", true, {{true, "", true}, {false, kAlreadyOn, true}, {true, "", true}}},
      {"first asked, missing", false, {{true, kMissing, false}, {true, kAfter, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new state for each case acts as a process without devices; it is then carried through the
    // steps.
    NativeD3D12DebugLayerState state;
    int enable_calls = 0;
    for (const Step& step : c.steps) {
      // The callback is the attempt to turn the layer on, and its result says whether that worked.
      // Counting the calls shows when the decision was made without trying.
      const std::string note = DecideNativeD3D12DebugLayer(state, step.asked, [&] {
        ++enable_calls;
        return c.layer_installed;
      });
      EXPECT_EQ(note, step.note);
      // A device is recorded after each decision, even when the layer was refused, since creation
      // goes on without it.
      EXPECT_TRUE(state.device_created);
      EXPECT_EQ(state.debug_layer_on, step.layer_on_after);
    }
    // Only the first device of a process may try to turn the layer on.
    EXPECT_EQ(enable_calls, c.steps.front().asked ? 1 : 0);
  }
}

TEST(NativeD3D12DevicePlanTest, FenceTimeoutNamesValuesAndRemovalReason) {
  struct Case {
    std::uint32_t reason;
    const char* text;
  };
  const Case cases[] = {
      {0, "the device reports no removal reason"},
      {0x887A0001, "an invalid call was made on this device"},
      {0x887A0006, "the GPU hung on this device's own work"},
      {0x887A0007, "the device was reset"},
      {0x887A0020, "the driver reported an internal error"},
      {0x887A0005, "an unrecognised removal reason"},
  };
  for (const Case& c : cases) {
    // The table holds unsigned codes because these have the top bit set; the function takes a
    // signed 32-bit value, as HRESULT is. Zero means no reason was reported, and a code without a
    // text of its own, such as the last one, gets the general wording.
    EXPECT_EQ(DescribeNativeD3D12FenceTimeout(12, 9, static_cast<std::int32_t>(c.reason)),
              std::string("D3D12 waited 10 seconds for fence value 12 (completed 9); ") + c.text);
  }
}

}  // namespace
}  // namespace qel::native
