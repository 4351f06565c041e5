#pragma once

// The sky model's node hierarchy as the sky pass reads it every view: the
// walked tree kept between views and walked again when its header changes,
// on every 120th use, and on every use while reuse is off; the node worlds
// and bone matrices composed from a root matrix; and the capacity of the
// guest's skinning palette.

#include <cstdint>

#include "native_graphics/bridge/native_model_node_worlds.h"
#include "native_graphics/hooks/frame/native_model_node_tree.h"

namespace qel::native {

class GuestReader;

using NativeModelHierarchy = NativeModelNodeTree;

// Through a page cache of its own. Throws "invalid native model tree",
// "invalid native model node table", "native model node tree is cyclic or
// too large", "native model node tree too deep", "invalid native model
// bone table", "native model bone is not a walked node" and the reader's
// refusals.
NativeModelHierarchy DecodeNativeModelHierarchy(const GuestReader& reader, std::uint32_t header);

class NativeModelHierarchyCache final {
 public:
  static constexpr std::uint32_t kInterval = 120;

  NativeModelHierarchyCache();

  // Valid until the next call. A failed decode propagates and leaves the
  // cache as it was.
  const NativeModelHierarchy& Acquire(const GuestReader& reader, std::uint32_t header);

  std::uint64_t builds() const { return tree_.version; }
  std::uint64_t revalidations() const { return tree_.verifications; }
  std::uint64_t mismatches() const { return tree_.changes; }

 private:
  NativeModelHierarchy tree_;
};

// The word at guest 0x8257C02C, the pool it names: 68 when the pool's
// word at +36 is 0, else the word at that address + 16. Throws "guest
// shader reference overflow" and the reader's refusals.
std::uint32_t ReadNativeSkinPaletteCapacity(const GuestReader& reader);

}  // namespace qel::native
