/*
 * Checks that a model handoff counts as confirmed only for the exact model address and publication
 * number last confirmed in a registry. Confirming a newer publication replaces the older one, and
 * forgetting the model removes it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "native_graphics/bridge/native_model_handoff_confirmation.h"
#include "native_graphics/bridge/native_tracked_object_registry.h"

namespace qel::native {
namespace {

TEST(ModelHandoffConfirmationTest, OnlyTheConfirmedPublicationOfTheModel) {
  auto registry = std::make_unique<NativeTrackedObjectRegistry>();
  constexpr std::uint32_t kModel = 0x82400000;
  EXPECT_FALSE(IsNativeModelHandoffConfirmed(*registry, kModel, 0));
  ConfirmNativeModelHandoff(*registry, kModel, 7);
  struct Case {
    std::uint32_t model;
    std::uint64_t publication;
    bool confirmed;
  };
  // Publication 0 stays unconfirmed even for a model that has a record, and a neighbouring address
  // 4 bytes on does not match.
  for (const Case& c : {Case{kModel, 7, true}, Case{kModel, 8, false}, Case{kModel, 0, false},
                        Case{kModel + 4, 7, false}}) {
    EXPECT_EQ(IsNativeModelHandoffConfirmed(*registry, c.model, c.publication), c.confirmed)
        << std::hex << c.model << " " << c.publication;
  }
  ConfirmNativeModelHandoff(*registry, kModel, 8);
  EXPECT_TRUE(IsNativeModelHandoffConfirmed(*registry, kModel, 8));
  EXPECT_FALSE(IsNativeModelHandoffConfirmed(*registry, kModel, 7));
  ForgetNativeModelHandoff(*registry, kModel);
  EXPECT_FALSE(IsNativeModelHandoffConfirmed(*registry, kModel, 8));
}

// Fetches the shared registry twice to show that both calls reach the same map. The entry is
// forgotten at the end because the registry outlives the test.
TEST(ModelHandoffConfirmationTest, TheProcessRegistryHoldsTheMap) {
  NativeTrackedObjectRegistry& registry = *BridgeFrameTraceState();
  ConfirmNativeModelHandoff(registry, 0x82400100, 3);
  EXPECT_TRUE(IsNativeModelHandoffConfirmed(*BridgeFrameTraceState(), 0x82400100, 3));
  ForgetNativeModelHandoff(registry, 0x82400100);
}

}  // namespace
}  // namespace qel::native
