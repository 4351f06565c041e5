/*
 * Derives flags, object lists and flat member records from walk lists, and looks up or compares
 * lists in published tables. Lookups hand out the stored summary as it is, so a list must be
 * summarised after its members are filled and before it is published.
 */
#include "native_graphics/scene/native_static_walk_table.h"

namespace qel::native {

void SummariseNativeStaticWalkList(NativeStaticWalkList& list) {
  list.member_items.clear();
  list.route_items.clear();
  list.source_items.clear();
  // Starts set and is cleared by a member without a source, so an empty list counts as sourced but
  // not as routed.
  list.flags = kNativeStaticWalkListSourced;
  for (const NativeStaticWalkMember& member : list.members) {
    list.member_items.push_back(member.object);
    if (member.slot4_matches) {
      list.route_items.push_back(member.object);
      list.flags |= kNativeStaticWalkListRouted;
    }
    if (member.source.found) {
      list.source_items.push_back(member.object);
    } else {
      list.flags &= ~kNativeStaticWalkListSourced;
    }
  }
}

NativeStaticWalkMemberRecord NativeStaticWalkMemberRecordOf(const NativeStaticWalkList& list,
                                                            const NativeStaticWalkMember& member) {
  NativeStaticWalkMemberRecord record;
  record.value = list.serial;
  // The list key must stay first: CollectNativeStaticWorldChanges reads values[0] to get from a
  // member to its list.
  record.values = {list.list, member.object, member.vtable, member.mode};
  record.optional_set = member.source.found;
  // Kind 0 is a real kind, so optional_set is what tells it from having no source.
  record.optional = member.source.found ? member.source.kind : 0;
  return record;
}

NativePublishedStaticWalkList FindPublishedStaticWalkList(const NativeStaticWalkTable& table, std::uint32_t list) {
  const std::shared_ptr<const NativeStaticWalkList>* found = table.lists.FindByKey(list);
  // A missing key and a null stored list both come back as not found.
  if (found == nullptr || !*found) return {};
  const NativeStaticWalkList& entry = **found;
  return {true, entry.flags, entry.member_items, entry.route_items, entry.source_items};
}

void CompareNativeStaticWalkLists(const NativeStaticWalkListTable& previous, const NativeStaticWalkListTable& current,
                                  std::vector<std::uint32_t>& changed) {
  // Keys are appended without clearing or sorting; the caller does both.
  current.Diff(previous, [&](const std::shared_ptr<const NativeStaticWalkList>& list) { changed.push_back(list->list); });
}

}  // namespace qel::native
