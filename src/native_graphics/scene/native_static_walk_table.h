#pragma once

// The published static-walk table: every object list the guest's static
// walk visits (its members, and the items its draws depend on), an index of
// the members by node address, and each owner's lists, as copy-on-write
// sorted lists. A new version shares every chunk it did not change, so two
// versions compare in time proportional to what changed. Immutable once
// published; read without locks.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "native_graphics/native_shared_vector.h"
#include "native_graphics/scene/native_scene_sources.h"

namespace qel::native {

struct NativeStaticWalkMember {
  std::uint32_t node = 0;
  std::uint32_t object = 0;
  std::uint32_t vtable = 0;
  std::uint32_t mode = 0;
  std::uint16_t hidden = 0;
  bool slot4_matches = false;
  NativeSceneSources::LookupResult source;
};

inline constexpr std::uint32_t kNativeStaticWalkListSourced = 1;  // every member has a scene source
inline constexpr std::uint32_t kNativeStaticWalkListRouted = 2;   // some member takes the static slot-4 route

struct NativeStaticWalkList {
  std::uint32_t list = 0;
  std::uint32_t owner = 0;
  std::uint32_t end_marker = 0;
  std::uint64_t serial = 0;
  std::uint64_t source_stamp = 0;
  std::uint32_t flags = 0;
  std::vector<NativeStaticWalkMember> members;
  // The objects the list's draws depend on: every member's, those on the
  // static slot-4 route, those with a scene source.
  std::vector<std::uint32_t> member_items;
  std::vector<std::uint32_t> route_items;
  std::vector<std::uint32_t> source_items;
};

// Fills the flags and the three item lists from the members.
void SummariseNativeStaticWalkList(NativeStaticWalkList& list);

template <>
struct NativeSharedRecordKey<NativeStaticWalkList> {
  static std::uint32_t Get(const NativeStaticWalkList& list) { return list.list; }
};

// A member by node address: the list's serial, {list, object, vtable,
// mode}, and the scene source's kind when it has one.
struct NativeStaticWalkMemberRecord {
  std::uint64_t value = 0;
  std::array<std::uint32_t, 4> values{};
  std::uint32_t optional = 0;
  bool optional_set = false;
};
using NativeStaticWalkMemberEntry = std::pair<std::uint32_t, NativeStaticWalkMemberRecord>;
using NativeStaticWalkMemberIndex = NativeSharedVector<NativeStaticWalkMemberEntry>;
using NativeStaticWalkListTable = NativeSharedVector<std::shared_ptr<const NativeStaticWalkList>>;
// Owner -> its lists in walk order.
using NativeStaticWalkOwnerTable = NativeSharedVector<std::pair<std::uint32_t, std::shared_ptr<const std::vector<std::uint32_t>>>>;

struct NativeStaticWalkTable {
  NativeStaticWalkListTable lists;
  NativeStaticWalkMemberIndex members;
  NativeStaticWalkOwnerTable owners;
};

NativeStaticWalkMemberRecord NativeStaticWalkMemberRecordOf(const NativeStaticWalkList& list,
                                                            const NativeStaticWalkMember& member);

struct NativePublishedStaticWalkList {
  bool found = false;
  std::uint32_t flags = 0;
  std::span<const std::uint32_t> members;
  std::span<const std::uint32_t> routes;
  std::span<const std::uint32_t> sources;
};

// The list's flags and item spans (valid while the table holds the list).
NativePublishedStaticWalkList FindPublishedStaticWalkList(const NativeStaticWalkTable& table, std::uint32_t list);

// Appends the keys of the lists added, replaced or removed between two
// versions.
void CompareNativeStaticWalkLists(const NativeStaticWalkListTable& previous, const NativeStaticWalkListTable& current,
                                  std::vector<std::uint32_t>& changed);

}  // namespace qel::native
