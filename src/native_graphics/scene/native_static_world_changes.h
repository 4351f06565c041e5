#pragma once

// What changed in the published static-walk table since the static-world
// pass saw it last: the keys of changed lists and members and the items the
// pass has to rebuild. Versions that share a chunk are not compared inside
// it: copy-on-write sharing proves it unchanged. Render-helper thread, on
// immutable tables, without locks.

#include <cstdint>
#include <memory>
#include <vector>

#include "native_graphics/scene/native_static_walk_table.h"

namespace qel::native {

bool SameNativeStaticWalkMember(const NativeStaticWalkMemberRecord& a, const NativeStaticWalkMemberRecord& b);

// Sends the key of every member added, changed or removed between the two
// versions to `sink`, in key order.
template <typename Sink>
void DiffNativeStaticWalkMembers(const NativeStaticWalkMemberIndex& previous, const NativeStaticWalkMemberIndex& current,
                                 Sink&& sink) {
  using Spine = NativeStaticWalkMemberIndex::Spine;
  if (previous.spine() == current.spine()) return;
  static const Spine kEmpty;
  const Spine& p = previous.spine() != nullptr ? *previous.spine() : kEmpty;
  const Spine& c = current.spine() != nullptr ? *current.spine() : kEmpty;
  std::size_t pc = 0, po = 0, cc = 0, co = 0;
  const auto advance = [](const Spine& spine, std::size_t& chunk, std::size_t& offset) {
    if (++offset == spine.chunks[chunk]->size()) {
      ++chunk;
      offset = 0;
    }
  };
  while (pc < p.chunks.size() && cc < c.chunks.size()) {
    if (po == 0 && co == 0 && p.chunks[pc] == c.chunks[cc]) {
      ++pc;
      ++cc;
      continue;
    }
    const NativeStaticWalkMemberEntry& a = (*p.chunks[pc])[po];
    const NativeStaticWalkMemberEntry& b = (*c.chunks[cc])[co];
    if (a.first < b.first) {
      sink(a.first);
      advance(p, pc, po);
    } else if (b.first < a.first) {
      sink(b.first);
      advance(c, cc, co);
    } else {
      if (!SameNativeStaticWalkMember(a.second, b.second)) sink(a.first);
      advance(p, pc, po);
      advance(c, cc, co);
    }
  }
  for (; pc < p.chunks.size(); advance(p, pc, po)) sink((*p.chunks[pc])[po].first);
  for (; cc < c.chunks.size(); advance(c, cc, co)) sink((*c.chunks[cc])[co].first);
}

// Kept by the static-world pass between frames.
struct NativeStaticWorldChangeState {
  std::shared_ptr<const NativeStaticWalkTable> previous;
  NativeStaticWalkOwnerTable previous_owners;
  std::vector<std::uint32_t> changed_lists;
  std::vector<std::uint32_t> changed_members;
  std::vector<std::uint32_t> affected_items;
  bool changes_valid = false;
  bool full_rebuild = false;
};

// Fills the key lists, the affected items (of the previous table) and the
// flags against `current`, then remembers it. A missing table on either
// side is a full rebuild.
void CollectNativeStaticWorldChanges(NativeStaticWorldChangeState& state,
                                     const std::shared_ptr<const NativeStaticWalkTable>& current);

}  // namespace qel::native
