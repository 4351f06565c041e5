/*
 * Checks the required objects against a sorted copy of a list's members, since the shared list is
 * const and may be in another order. A set but empty requirement accepts the list; an unset one
 * gives null.
 */
#include "native_graphics/hooks/scene/native_static_walk_list_lookup.h"

#include <algorithm>

namespace qel::native {

std::shared_ptr<const NativeStaticWalkList> FindNativeStaticWalkList(
    const NativeStaticWalkTable* publication, std::uint32_t owner,
    const std::optional<std::vector<std::uint32_t>>* required) {
  if (publication == nullptr || required == nullptr || !required->has_value()) return nullptr;
  const std::shared_ptr<const NativeStaticWalkList>* found = publication->lists.FindByKey(owner);
  if (found == nullptr || !*found) return nullptr;
  std::vector<std::uint32_t> members = (*found)->member_items;
  std::sort(members.begin(), members.end());
  for (const std::uint32_t object : **required) {
    if (!std::binary_search(members.begin(), members.end(), object)) return nullptr;
  }
  return *found;
}

}  // namespace qel::native
