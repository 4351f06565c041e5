#pragma once

// The resource worker's callbacks as the guest keeps them, logged before the
// worker runs: the manager's owner with its enter and leave words, then one
// line per node of the manager's callback list (at most 256). The fields
// are logged as read, not interpreted. A failing read ends the snapshot
// with a warning; it never fails the worker.

#include <cstdint>

namespace qel::native {

inline constexpr std::uint32_t kResourceManagerOwnerOffset = 132;
inline constexpr std::uint32_t kResourceManagerCallbackListOffset = 2232;
inline constexpr std::uint32_t kResourceOwnerEnterOffset = 32;
inline constexpr std::uint32_t kResourceOwnerLeaveOffset = 36;
inline constexpr std::uint32_t kResourceCallbackNodeObjectOffset = 12;
inline constexpr std::uint32_t kResourceCallbackSlot6Offset = 24;
inline constexpr std::uint32_t kResourceCallbackSnapshotLimit = 256;

// Reads through a GuestReader over `memory_base` (the base translated code
// passed). Guest thread of the worker; takes no lock.
void LogResourceCallbackSnapshot(const std::uint8_t* memory_base, std::uint32_t manager) noexcept;

}  // namespace qel::native
