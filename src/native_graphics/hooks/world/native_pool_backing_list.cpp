/*
 * Follows a circular list in guest memory from its sentinel round to it again, collecting block
 * addresses. The walk ends at the sentinel or with an exception.
 */
#include "native_graphics/hooks/world/native_pool_backing_list.h"

#include <stdexcept>
#include <unordered_set>

#include "native_graphics/bridge/guest_reader.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kSentinelOffset = 4;
constexpr std::uint32_t kNextOffset = 0;
constexpr std::uint32_t kBackingOffset = 8;

}  // namespace

std::vector<std::uint32_t> ReadNativePoolBackingList(const GuestReader& reader, std::uint32_t listAddress) {
  // From 0xFFFFFFFC on, adding 4 would wrap round to address 0.
  if (listAddress >= 0xFFFFFFFCu) throw std::runtime_error("guest shader reference overflow");
  const std::uint32_t sentinel = ReadGuestU32(reader, listAddress + kSentinelOffset);
  if (sentinel == 0) throw std::runtime_error("null native pool list sentinel");
  // In an empty list the sentinel links to itself, so the result is an empty vector.
  std::uint32_t node = ReadGuestU32(reader, sentinel + kNextOffset);
  std::vector<std::uint32_t> backing;
  std::unordered_set<std::uint32_t> visited;
  while (node != sentinel) {
    // The visited set stops a loop that bypasses the sentinel, such as A, B, A, which would
    // otherwise never end.
    if (node == 0 || !visited.insert(node).second) throw std::runtime_error("invalid native pool backing list");
    if (node >= 0xFFFFFFF8u) throw std::runtime_error("guest shader reference overflow");
    const std::uint32_t block = ReadGuestU32(reader, node + kBackingOffset);
    if (block != 0) backing.push_back(block);
    node = ReadGuestU32(reader, node + kNextOffset);
  }
  return backing;
}

}  // namespace qel::native
