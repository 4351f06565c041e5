/*
 * Catches writes through the alias views by making their host pages read-only and handling the
 * access violation that follows. ArmNativeAliasWatch enters each protected page in a map keyed by
 * host address. The first write makes the handler notify the page's watchers, restore write
 * access, drop the entry and let the instruction run again. The handler is installed with the
 * first watch and removed with the last, and the shared state is used under the runtime's global
 * critical region.
 */
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <vector>

#include "kuv/memory/memory.h"
#include "kuv/thread/global_critical_region.h"
#include "native_graphics/bridge/guest_page_watch.h"

namespace qel::native {
namespace {

constexpr std::uint64_t kPage = 4096;
constexpr std::uint64_t kPhysicalEnd = 0x20000000;
constexpr std::uint32_t kViewBases[] = {0xA0000000, 0xC0000000, 0xE0000000};
constexpr DWORD kAccessViolation = 0xC0000005;

// The pointers are not owned: a watch removes itself from every page in its destructor.
struct AliasPage {
  kuv::memory::Memory* memory = nullptr;
  std::uint32_t guest_address = 0;
  std::uint32_t physical_address = 0;
  std::vector<NativeAliasWatch*> watchers;
};

// All three guarded by the runtime's global critical region.
std::map<std::uintptr_t, AliasPage> g_pages;
PVOID g_handler = nullptr;
std::size_t g_watch_count = 0;

// The access the runtime records for the page, which can differ from the host protection that
// VirtualQuery reports.
std::uint32_t ViewAccess(const AliasPage& page) {
  const kuv::memory::BaseHeap* heap = page.memory->LookupHeap(page.guest_address);
  return heap ? heap->QueryRangeAccess(page.guest_address, page.guest_address + 4095) : kuv::memory::kRangeAccessNone;
}

// Protection of a committed page; 0 when the query fails or it is not committed.
DWORD CommittedProtection(std::uintptr_t host) {
  MEMORY_BASIC_INFORMATION info{};
  if (VirtualQuery(reinterpret_cast<LPCVOID>(host), &info, sizeof(info)) == 0 || info.State != MEM_COMMIT) return 0;
  return info.Protect;
}

bool Protect(std::uintptr_t host, DWORD protection) {
  // VirtualProtect fails without a place to store the old protection, even though it is not used
  // here.
  DWORD old = 0;
  return VirtualProtect(reinterpret_cast<LPVOID>(host), kPage, protection, &old) != 0;
}

void NotifyAll(const AliasPage& page) {
  for (const NativeAliasWatch* watcher : page.watchers) watcher->Notify(page.physical_address, kPage);
}

void AddWatcher(AliasPage& page, NativeAliasWatch* watch) {
  // A watch that arms the same page again is still notified once per write.
  if (std::find(page.watchers.begin(), page.watchers.end(), watch) == page.watchers.end()) {
    page.watchers.push_back(watch);
  }
}

// Tells the runtime's subscribers of the write, then opens the page again.
bool ReleasePage(std::uintptr_t host, const AliasPage& page) {
  // A page that is no longer read-only was changed elsewhere, so its protection is left alone.
  if (CommittedProtection(host) != PAGE_READONLY) return false;
  // Callers already hold this region, so it has to allow the same thread to enter again.
  auto lock = kuv::thread::global_critical_region::Acquire();
  page.memory->TriggerPhysicalMemoryCallbacks(lock, page.guest_address, kPage, true, true, true);
  return Protect(host, PAGE_READWRITE);
}

LONG CALLBACK AliasWriteHandler(PEXCEPTION_POINTERS pointers) {
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  // For an access violation, the first parameter is 1 for a write and the second is the address
  // that was accessed.
  if (record->ExceptionCode != kAccessViolation || record->NumberParameters < 2 ||
      record->ExceptionInformation[0] != 1) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  // Nothing may unwind out of the handler into the faulting guest code.
  try {
    auto lock = kuv::thread::global_critical_region::Acquire();
    const std::uintptr_t host = record->ExceptionInformation[1] & ~std::uintptr_t{kPage - 1};
    const auto found = g_pages.find(host);
    if (found == g_pages.end()) return EXCEPTION_CONTINUE_SEARCH;
    const AliasPage& page = found->second;
    // The runtime itself holds this page read-only, so the fault is passed on and the entry stays.
    if (ViewAccess(page) == kuv::memory::kRangeAccessReadOnly) return EXCEPTION_CONTINUE_SEARCH;
    NotifyAll(page);
    if (!ReleasePage(host, page)) return EXCEPTION_CONTINUE_SEARCH;
    // `page` refers into this entry, so erasing comes after its last use.
    g_pages.erase(found);
    return EXCEPTION_CONTINUE_EXECUTION;
  } catch (...) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
}

}  // namespace

NativeAliasWatch::NativeAliasWatch(kuv::memory::Memory* memory, NativeAliasWatchCallback callback, void* context)
    : memory_(memory), callback_(callback), context_(context) {
  auto lock = kuv::thread::global_critical_region::Acquire();
  if (!g_handler) {
    // The 1 puts this handler ahead of the vectored handlers already registered.
    g_handler = AddVectoredExceptionHandler(1, &AliasWriteHandler);
    if (!g_handler) throw std::runtime_error("cannot install native alias watch");
  }
  // Counted only after the handler is in place: a constructor that throws gets no destructor call
  // to take the count back.
  ++g_watch_count;
}

NativeAliasWatch::~NativeAliasWatch() {
  auto lock = kuv::thread::global_critical_region::Acquire();
  for (auto it = g_pages.begin(); it != g_pages.end();) {
    AliasPage& page = it->second;
    std::erase(page.watchers, this);
    if (!page.watchers.empty()) {
      ++it;
      continue;
    }
    // Restores write access only where the runtime does not hold the page read-only itself.
    if (ViewAccess(page) != kuv::memory::kRangeAccessReadOnly) ReleasePage(it->first, page);
    it = g_pages.erase(it);
  }
  if (--g_watch_count == 0 && g_handler) {
    RemoveVectoredExceptionHandler(g_handler);
    g_handler = nullptr;
  }
}

void ArmNativeAliasWatch(NativeAliasWatch& watch, std::uint32_t physical_address, std::uint32_t length) {
  const std::uint64_t end = std::uint64_t{physical_address} + length;
  if (physical_address > 0x1FFFFFFF || length == 0 || end > kPhysicalEnd) {
    throw std::runtime_error("invalid native alias watch range");
  }
  kuv::memory::Memory& memory = *watch.memory();
  auto lock = kuv::thread::global_critical_region::Acquire();
  for (const std::uint32_t view : kViewBases) {
    const kuv::memory::BaseHeap* heap = memory.LookupHeap(view);
    const std::uint64_t p0 = memory.GetPhysicalAddress(view);
    if (!heap || p0 == kuv::memory::kInvalidPhysicalAddress) continue;
    const std::uint64_t view_end = p0 + heap->heap_size();
    // Widens the range to whole pages: 0x1800 with length 0x1000 covers 0x1000 up to 0x3000, two
    // pages.
    for (std::uint64_t i = physical_address & 0x1FFFF000; i < ((end + kPage - 1) & ~(kPage - 1)); i += kPage) {
      if (i < p0 || i + kPage > view_end) continue;
      // A view need not start at physical 0: with p0 0x1000 and view 0xE0000000, physical 0x3000
      // is guest address 0xE0002000.
      const auto c = static_cast<std::uint32_t>(i - p0 + view);
      if (heap->QueryRangeAccess(c, c + 4095) != kuv::memory::kRangeAccessNone) continue;
      const auto host = reinterpret_cast<std::uintptr_t>(memory.TranslateVirtual(c));
      if (host % kPage != 0) throw std::runtime_error("unaligned native alias watch mapping");

      const auto found = g_pages.find(host);
      const DWORD protection = CommittedProtection(host);
      if (found == g_pages.end()) {
        // Only a committed, plainly read-write page is armed; others are passed over without an
        // error.
        if (protection != PAGE_READWRITE) continue;
        // Entered before protecting, so a failed insertion cannot leave a read-only page that the
        // handler does not know. If protecting fails, the entry is taken out again.
        g_pages[host] = AliasPage{&memory, c, static_cast<std::uint32_t>(i), {&watch}};
        if (!Protect(host, PAGE_READONLY)) {
          g_pages.erase(host);
          throw std::runtime_error("cannot arm native alias watch");
        }
      } else if (protection == PAGE_READWRITE) {
        // The protection was lost: whatever wrote since counts as a write.
        NotifyAll(found->second);
        if (!Protect(host, PAGE_READONLY)) throw std::runtime_error("cannot re-arm native alias watch");
        // Added after the notification, so a newly joining watch is not told of writes from before
        // it armed.
        AddWatcher(found->second, &watch);
      } else if (protection == PAGE_READONLY) {
        AddWatcher(found->second, &watch);
      } else {
        // With any other protection the page can no longer be watched, so its watchers get a last
        // report and the entry goes.
        NotifyAll(found->second);
        g_pages.erase(found);
      }
    }
  }
}

std::size_t ArmedNativeAliasPageCountForTest() {
  auto lock = kuv::thread::global_critical_region::Acquire();
  return g_pages.size();
}

}  // namespace qel::native
