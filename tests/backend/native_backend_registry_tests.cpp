#include "native_graphics/backend/native_backend_registry.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "test_support/fake_render_backend.h"

namespace qel::native {
namespace {

// The name is fixed whatever key it is registered under, so a Name() check says something only for
// "d3d12".
std::unique_ptr<NativeRenderBackend> MakeFake() { return std::make_unique<testing::FakeRenderBackend>("d3d12"); }
std::unique_ptr<NativeRenderBackend> MakeFailing() { throw std::runtime_error("D3D12 device failed: 0x887a0004"); }

// Catches std::runtime_error and types derived from it; another exception type escapes and fails
// the test. The closing text means that nothing was thrown, so comparing against it with EXPECT_NE
// asks for a refusal without fixing its wording.
std::string RefusalOf(const auto& call) {
  try {
    call();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "(no refusal)";
}

TEST(NativeBackendRegistry, EmptyRegistryNamesNone) {
  NativeBackendRegistry registry;
  EXPECT_EQ(RefusalOf([&] { registry.Create("d3d12"); }), "unknown native render backend 'd3d12'; registered: none");
}

TEST(NativeBackendRegistry, NamesAreSortedAndLookupsExactAndCaseSensitive) {
  NativeBackendRegistry registry;
  // Registered out of order on purpose of the check below: "d3d12" goes in first but is listed
  // third.
  for (const char* name : {"d3d12", "d3d12-warp", "d3d11", "d3d11-warp"}) registry.Register(name, MakeFake);
  EXPECT_EQ(registry.Names(), (std::vector<std::string>{"d3d11", "d3d11-warp", "d3d12", "d3d12-warp"}));
  EXPECT_EQ(registry.Create("d3d12")->Name(), "d3d12");
  EXPECT_EQ(RefusalOf([&] { registry.Create("vulkan"); }),
            "unknown native render backend 'vulkan'; registered: d3d11, d3d11-warp, d3d12, d3d12-warp");
  EXPECT_NE(RefusalOf([&] { registry.Create("D3D12"); }), "(no refusal)");
  // A prefix of registered names must not match any of them.
  EXPECT_NE(RefusalOf([&] { registry.Create("d3d1"); }), "(no refusal)");
}

TEST(NativeBackendRegistry, RefusedRegistrationsLeaveTheRegistryUnchanged) {
  NativeBackendRegistry registry;
  registry.Register("d3d12", MakeFake);
  EXPECT_EQ(RefusalOf([&] { registry.Register("d3d12", MakeFake); }), "duplicate native render backend: d3d12");
  EXPECT_EQ(RefusalOf([&] { registry.Register("", MakeFake); }), "invalid native render backend registration");
  EXPECT_EQ(RefusalOf([&] { registry.Register("x", nullptr); }), "invalid native render backend registration");
  // The first registration survives the refused duplicate, and neither the empty name nor the null
  // factory leaves an entry.
  EXPECT_EQ(registry.Names(), std::vector<std::string>{"d3d12"});
}

TEST(NativeBackendRegistry, FactoryExceptionsPassThroughUnchanged) {
  NativeBackendRegistry registry;
  registry.Register("d3d12", MakeFailing);
  // The factory's own message has to arrive whole, with no prefix from the registry, so the device
  // error code stays readable.
  EXPECT_EQ(RefusalOf([&] { registry.Create("d3d12"); }), "D3D12 device failed: 0x887a0004");
}

TEST(NativeRenderBackendBase, InheritedBodiesReportNothingAvailable) {
  testing::FakeRenderBackend backend;
  EXPECT_EQ(backend.TimestampFrequency(), 0u);
  EXPECT_EQ(backend.CreateTimestamps(4), nullptr);
  EXPECT_FALSE(backend.WaitForPresentSlot(0));
  EXPECT_FALSE(backend.DisplayStatistics().available);
  EXPECT_EQ(backend.RawAccess(), nullptr);
  EXPECT_TRUE(backend.PipelineCacheReport().empty());
  EXPECT_EQ(backend.Statistics().frames, 0u);
  EXPECT_EQ(backend.recorder_tap, nullptr);
  // Unlike the calls above, which answer with zero, null, false or empty, this one throws, so a
  // caller cannot detect the absence by testing the result.
  EXPECT_EQ(RefusalOf([&] { backend.CreateCompletion(); }), "backend queue completion is unavailable");
}

}  // namespace
}  // namespace qel::native
