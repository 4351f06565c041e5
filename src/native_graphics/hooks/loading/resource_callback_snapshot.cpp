/*
 * Logs a resource manager's owner words and callback list by following pointers through guest
 * memory. LogResourceCallbackSnapshot sets up the reader and catches what fails, Snapshot does the
 * walk, and its reads go through WordAt, which throws instead of wrapping around the 32-bit
 * address space. Lines are logged as the walk proceeds, so those written before a failing read
 * stay in the log.
 */
#include "native_graphics/hooks/loading/resource_callback_snapshot.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/bridge/guest_reader.h"

namespace qel::native {
namespace {

spdlog::logger* CoreLogger() {
  static const kuv::LogCategoryId core = kuv::RegisterLogCategory("core");
  return kuv::GetLoggerRaw(core);
}

template <typename... Args>
void Log(spdlog::level::level_enum level, spdlog::format_string_t<Args...> format, Args&&... args) {
  spdlog::logger* core = CoreLogger();
  if (core == nullptr) return;
  core->log(spdlog::source_loc{"src/native_graphics/hooks/loading/resource_callback_snapshot.cpp", 0, "sub_821A4FC0"},
            level, format, std::forward<Args>(args)...);
}

// The word at `address` + `offset`; refused when the word would pass 2^32.
std::uint32_t WordAt(const GuestReader& reader, std::uint32_t address, std::uint32_t offset) {
  // Added in 64 bits, since a 32-bit sum would wrap to a low address. A word at 0xFFFFFFFC ends
  // exactly at 2^32 and is read; one at 0xFFFFFFFD is refused.
  const std::uint64_t at = std::uint64_t{address} + offset;
  if (at + 4 > (std::uint64_t{1} << 32)) throw std::runtime_error("guest shader reference overflow");
  return ReadGuestU32(reader, static_cast<std::uint32_t>(at));
}

void Snapshot(const GuestReader& reader, std::uint32_t manager) {
  const std::uint32_t owner = WordAt(reader, manager, kResourceManagerOwnerOffset);
  const std::uint32_t owner_methods = WordAt(reader, owner, 0);
  const std::uint32_t enter = WordAt(reader, owner_methods, kResourceOwnerEnterOffset);
  const std::uint32_t leave = WordAt(reader, owner_methods, kResourceOwnerLeaveOffset);
  Log(spdlog::level::info, "Native resource callbacks: manager={:#x} owner={:#x} enter={:#x} leave={:#x}", manager,
      owner, enter, leave);

  const std::uint32_t head = WordAt(reader, manager, kResourceManagerCallbackListOffset);
  // The list is circular: the last node links back to the head, so the head of an empty list links
  // to itself and the loop logs nothing.
  std::uint32_t node = WordAt(reader, head, 0);
  for (std::uint32_t index = 0; node != head; ++index) {
    // A list that loops past its head stops here too.
    if (index == kResourceCallbackSnapshotLimit) {
      // Reached only with a node still left: 256 nodes are logged without a warning, 257 give 256
      // lines and this one.
      Log(spdlog::level::warn, "Native resource callback snapshot truncated at {} records",
          kResourceCallbackSnapshotLimit);
      return;
    }
    const std::uint32_t object = WordAt(reader, node, kResourceCallbackNodeObjectOffset);
    const std::uint32_t vtable = WordAt(reader, object, 0);
    const std::uint32_t slot6 = WordAt(reader, vtable, kResourceCallbackSlot6Offset);
    Log(spdlog::level::info, "Native resource callback: manager={:#x} index={} object={:#x} vtable={:#x} slot6={:#x}",
        manager, index, object, vtable, slot6);
    node = WordAt(reader, node, 0);
  }
}

}  // namespace

void LogResourceCallbackSnapshot(const std::uint8_t* memory_base, std::uint32_t manager) noexcept {
  try {
    const GuestReader reader(memory_base);
    Snapshot(reader, manager);
  } catch (const std::exception& error) {
    // Logging can throw as well, and an exception leaving a noexcept function would terminate the
    // program.
    try {
      Log(spdlog::level::warn, "Native resource callback snapshot unavailable: {}", error.what());
    } catch (...) {
    }
  } catch (...) {
    // Nothing else is thrown by the reads; the worker runs regardless.
  }
}

}  // namespace qel::native
