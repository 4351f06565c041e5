#pragma once

// Write watches on the alias views of guest physical memory. The runtime
// reports writes through the view it tracks; writes through the other views
// of a physical page are caught by write-protecting their host pages and
// handling the access violation in a vectored exception handler. A page
// reports one write and is then unwatched until armed again.

#include <cstdint>

namespace kuv::memory {
class Memory;
}

namespace qel::native {

using NativeAliasWatchCallback = void (*)(void* context, std::uint32_t physical_address, std::uint32_t length);

// One subscriber of alias-page writes. Its callbacks run with the runtime's
// global critical region held, on the writing or arming thread.
class NativeAliasWatch final {
 public:
  // Installs the exception handler with the first watch; throws
  // "cannot install native alias watch".
  NativeAliasWatch(kuv::memory::Memory* memory, NativeAliasWatchCallback callback, void* context);
  // Disarms: leaves every page; a page left without watchers is released.
  ~NativeAliasWatch();
  NativeAliasWatch(const NativeAliasWatch&) = delete;
  NativeAliasWatch& operator=(const NativeAliasWatch&) = delete;

  kuv::memory::Memory* memory() const { return memory_; }
  void Notify(std::uint32_t physical_address, std::uint32_t length) const { callback_(context_, physical_address, length); }

 private:
  kuv::memory::Memory* memory_ = nullptr;
  NativeAliasWatchCallback callback_ = nullptr;
  void* context_ = nullptr;
};

// Protects every alias page of the physical range that the runtime does not
// track and subscribes the watch to it. Throws "invalid native alias watch
// range", "unaligned native alias watch mapping", "cannot arm native alias
// watch" or "cannot re-arm native alias watch"; pages armed before stay armed.
void ArmNativeAliasWatch(NativeAliasWatch& watch, std::uint32_t physical_address, std::uint32_t length);

// Number of armed alias pages (for tests and diagnostics).
std::size_t ArmedNativeAliasPageCountForTest();

}  // namespace qel::native
