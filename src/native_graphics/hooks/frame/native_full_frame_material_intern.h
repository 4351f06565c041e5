#pragma once

// The models pass's material interning: the bridge's retained scene store
// keeps one live material of each kind. Bridge mutex held.

#include <memory>

namespace qel::native {

struct Bridge;
class NativeSceneMaterial;

// The store's equal live material, or `material` itself, which the store
// now knows; `material` unchanged without a store.
std::shared_ptr<const NativeSceneMaterial> InternNativeFullFrameMaterialLocked(
    Bridge& bridge, std::shared_ptr<const NativeSceneMaterial> material);

}  // namespace qel::native
