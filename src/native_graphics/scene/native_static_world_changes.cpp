/*
 * Compares the table remembered from the last call with the current one and turns the differences
 * into sorted keys and affected items. List keys come from both the list and the owner comparison,
 * and changed lists and members are then resolved to items through the previous table. An object
 * found only in the current table is therefore not among the affected items and shows up just
 * through its keys.
 */
#include "native_graphics/scene/native_static_world_changes.h"

#include <algorithm>

namespace qel::native {
namespace {

void SortUnique(std::vector<std::uint32_t>& keys) {
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
}

void AppendItems(std::vector<std::uint32_t>& out, const NativeStaticWalkTable& table, std::uint32_t list) {
  const NativePublishedStaticWalkList found = FindPublishedStaticWalkList(table, list);
  if (!found.found) return;
  for (const auto items : {found.members, found.routes, found.sources}) out.insert(out.end(), items.begin(), items.end());
}

void Remember(NativeStaticWorldChangeState& state, const std::shared_ptr<const NativeStaticWalkTable>& current) {
  state.previous = current;
  state.previous_owners = current ? current->owners : NativeStaticWalkOwnerTable{};
}

}  // namespace

bool SameNativeStaticWalkMember(const NativeStaticWalkMemberRecord& a, const NativeStaticWalkMemberRecord& b) {
  // The value is the list's serial, so a member counts as changed when that serial differs, even
  // if its own fields are equal.
  if (a.value != b.value || a.values != b.values || a.optional_set != b.optional_set) return false;
  return !a.optional_set || a.optional == b.optional;
}

void CollectNativeStaticWorldChanges(NativeStaticWorldChangeState& state,
                                     const std::shared_ptr<const NativeStaticWalkTable>& current) {
  state.changes_valid = true;
  state.full_rebuild = false;
  state.changed_lists.clear();
  state.changed_members.clear();
  state.affected_items.clear();
  if (state.previous != current) {
    // Two null tables compare equal above and never get here. On this path the key lists stay
    // empty, so full_rebuild has to be checked before them.
    if (!state.previous || !current) {
      state.full_rebuild = true;
      Remember(state, current);
      return;
    }
    CompareNativeStaticWalkLists(state.previous->lists, current->lists, state.changed_lists);
    DiffNativeStaticWalkMembers(state.previous->members, current->members,
                                [&](std::uint32_t key) { state.changed_members.push_back(key); });
  }
  // Runs even when the table pointer is unchanged, and adds every list of an owner that the
  // comparison reports.
  if (current) {
    current->owners.Diff(state.previous_owners, [&](const auto& owner) {
      if (owner.second) state.changed_lists.insert(state.changed_lists.end(), owner.second->begin(), owner.second->end());
    });
  }
  // A list can arrive from both comparisons, and a duplicate would append its items twice.
  SortUnique(state.changed_lists);
  SortUnique(state.changed_members);
  if (state.previous) {
    const NativeStaticWalkTable& previous = *state.previous;
    for (const std::uint32_t list : state.changed_lists) AppendItems(state.affected_items, previous, list);
    for (const std::uint32_t member : state.changed_members) {
      if (const NativeStaticWalkMemberEntry* entry = previous.members.FindByKey(member)) {
        // One changed member brings in all items of its previous list; a newly added member has no
        // previous entry and is skipped.
        AppendItems(state.affected_items, previous, entry->second.values[0]);
      }
    }
    SortUnique(state.affected_items);
  }
  // Has to come last, since replacing state.previous can free the table that the local reference
  // reads.
  Remember(state, current);
}

}  // namespace qel::native
