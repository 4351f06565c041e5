#pragma once

// Connects the source overrides to a retained scene store: a known source
// is one the store keeps objects or group dependencies for; a re-registered
// or removed source is forgotten there; a moved source moves its retained
// instances. Bridge mutex held by the caller; the store is guarded by it
// too and must outlive the connection (Disconnect before it goes).

#include <cstdint>

namespace qel::native {

struct NativeRetainedSceneStore;

void ConnectNativeSceneSourceStoreLocked(NativeRetainedSceneStore& store);
void DisconnectNativeSceneSourceStoreLocked();

}  // namespace qel::native
