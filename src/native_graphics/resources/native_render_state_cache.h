#pragma once

// The bridge's render-state objects: one per render-state key (blend,
// depth, raster, alpha, write mask, scissor; ordered word by word), created
// on first use and kept for the run, with a most-recently-used pair in
// front of the map for the UI paths, which mostly alternate between two
// states. Under the bridge mutex.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "native_graphics/backend/d3d11/native_d3d11_direct_draw.h"

namespace qel::native {

using NativeRenderStateKey = std::array<std::uint32_t, 6>;

enum class NativeRenderStateUser : std::uint8_t {
  // The indexed draw and the Utility 3D path: the map alone.
  kMap,
  // The XUI, font and Utility 2D paths: the pair first.
  kUi,
  // Post passes: the map, and a line for each object created.
  kPost,
};

class NativeRenderStateObjectCache final {
 public:
  using Factory = std::function<std::unique_ptr<NativeD3D11StateObject>(const NativeRenderStateKey&)>;

  // The object of `key`, made with `create` when the map has none (its
  // failure changes nothing). `reuse_off` (the thread's or the frame's)
  // bypasses the pair but still updates it. A post pass's creation logs
  // "Native render state: cached=..." on the "core" logger.
  NativeD3D11StateObject& Find(const NativeRenderStateKey& key, NativeRenderStateUser user, bool reuse_off,
                               const Factory& create);

  // The object of `key` when one was made; neither creates nor counts a
  // search (diagnostics).
  NativeD3D11StateObject* Held(const NativeRenderStateKey& key) const;

  std::size_t size() const { return objects_.size(); }
  // How often the map was searched (the pair's misses and every other use).
  std::uint64_t map_searches() const { return map_searches_; }

 private:
  struct PairSlot {
    NativeRenderStateKey key{};
    NativeD3D11StateObject* object = nullptr;
  };
  std::map<NativeRenderStateKey, std::unique_ptr<NativeD3D11StateObject>> objects_;
  // pair_[0] is the most recent.
  std::array<PairSlot, 2> pair_{};
  std::uint64_t map_searches_ = 0;
};

// "Native render state: cached={}, blend={:#x}, depth={:#x}, raster={:#x},
// alpha={:#x}, write_mask={}, scissor={}".
std::string NativeRenderStateCreatedLine(std::size_t cached, const NativeRenderStateKey& key);

}  // namespace qel::native
