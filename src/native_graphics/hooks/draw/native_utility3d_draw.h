#pragma once

// Small pieces of 3D geometry the guest draws through the utility draw
// straight into the world picture (its utility effect's strips and quads,
// its particle quads), drawn into the open native scene.

#include <cstdint>

namespace qel::native {

class NativeUtilityDrawCall;

// Submits on success; every refusal throws (the draw then goes on to the
// tail). Never claims. Under the bridge gate and mutex.
void DrawNativeUtility3d(NativeUtilityDrawCall& call);

// Under the bridge mutex.
std::uint64_t Utility3dSubmittedLockedForTest();
void ResetUtility3dForTest();

}  // namespace qel::native
