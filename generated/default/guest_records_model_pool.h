#pragma once

// A guest model pool's circular list of backing blocks: the pool record's
// word at +4 names the sentinel node; each node (12 bytes) links on at +0
// and names its backing block at +8; the last node links back to the
// sentinel. Big-endian, written through GuestPoker.

#include <cstdint>
#include <span>

#include "guest_records_render_registry.h"

namespace qel::demo {

inline constexpr std::uint32_t kPoolListSentinelOffset = 4;
inline constexpr std::uint32_t kPoolNodeSize = 12;
inline constexpr std::uint32_t kPoolNodeNextOffset = 0;
inline constexpr std::uint32_t kPoolNodeBackingOffset = 8;

// The pool record at `pool`, its sentinel at `nodes` and one node per
// backing block after it, in order.
inline void WritePoolBackingList(const GuestPoker& poker, std::uint32_t pool, std::uint32_t nodes,
                                 std::span<const std::uint32_t> backing) {
  poker.Zero(pool, 8);
  poker.U32(pool + kPoolListSentinelOffset, nodes);
  const auto node = [&](std::size_t i) { return nodes + kPoolNodeSize * static_cast<std::uint32_t>(i); };
  poker.Zero(nodes, kPoolNodeSize);
  poker.U32(nodes + kPoolNodeNextOffset, backing.empty() ? nodes : node(1));
  for (std::size_t i = 0; i < backing.size(); ++i) {
    const std::uint32_t at = node(i + 1);
    poker.U32(at + kPoolNodeNextOffset, i + 1 == backing.size() ? nodes : node(i + 2));
    poker.U32(at + 4, 0);
    poker.U32(at + kPoolNodeBackingOffset, backing[i]);
  }
}

}  // namespace qel::demo
