/*
 * Creates the shared BridgeResources, whose checkpoint member calls a process-wide hook partway
 * through construction.
 */
#include "native_graphics/resources/native_bridge_resources.h"

#include <atomic>

namespace qel::native {
namespace {

std::atomic<void (*)(BridgeResources&)> g_checkpoint_hook{nullptr};

}  // namespace

NativeBridgeResourcesCheckpoint::NativeBridgeResourcesCheckpoint(BridgeResources& resources) {
  // The acquire load pairs with the setter's release store; a null hook makes the checkpoint do
  // nothing.
  if (const auto hook = g_checkpoint_hook.load(std::memory_order_acquire)) hook(resources);
}

void SetBridgeResourcesCheckpointForTest(void (*hook)(BridgeResources&)) {
  g_checkpoint_hook.store(hook, std::memory_order_release);
}

std::shared_ptr<BridgeResources> MakeBridgeResources() { return std::make_shared<BridgeResources>(); }

}  // namespace qel::native
