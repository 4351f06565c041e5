#include "kuv/runtime/function_table.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <utility>
#include <vector>

#include <spdlog/logger.h>

#include "kuv/logging.h"
#include "kuv/memory/memory.h"
#include "kuv/system/xthread.h"

namespace kuv::runtime {
namespace {

constexpr std::uint32_t kSlotGuestBytes = 4;
constexpr std::uint32_t kSlotHostBytes = 8;
constexpr std::uint32_t kTablePageSize = 0x1000;
constexpr std::uint32_t kLookupSlackBytes = 0x10000;

struct FunctionTable {
  std::uint8_t* slots = nullptr;  // host address of the table in guest memory
  std::uint32_t code_base = 0;
  std::uint32_t code_size = 0;
  std::vector<PPCFuncMapping> originals;  // sorted by guest address
};

// Published once filled; threads that use it have ended before it goes.
std::atomic<FunctionTable*> g_table{nullptr};

std::mutex g_reported_mutex;
std::unordered_set<std::uint32_t> g_reported;
UntranslatedCallHandler g_untranslated_handler;
bool g_untranslated_told = false;

std::atomic_ref<PPCFunc*> SlotOf(const FunctionTable& table, std::uint32_t guest_address) {
  const std::uint32_t offset = (guest_address - table.code_base) / kSlotGuestBytes * kSlotHostBytes;
  return std::atomic_ref<PPCFunc*>(*reinterpret_cast<PPCFunc**>(table.slots + offset));
}

bool InRange(const FunctionTable& table, std::uint32_t guest_address) {
  return guest_address - table.code_base < table.code_size;
}

void UntranslatedFunction(PPCContext& ctx, std::uint8_t*) {
  const std::uint32_t target = ctx.indirect_call_target;
  bool first = false;
  UntranslatedCallHandler handler;
  {
    std::lock_guard lock(g_reported_mutex);
    first = g_reported.insert(target).second;
    if (!g_untranslated_told && g_untranslated_handler) {
      g_untranslated_told = true;
      handler = g_untranslated_handler;
    }
  }
  if (first) GetLogger("cpu")->error("untranslated guest function {:08X} called", target);
  // The handler must not throw into translated code; what it does is report.
  if (handler) {
    try {
      handler(target);
    } catch (const std::exception& error) {
      GetLogger("cpu")->error("the report of the untranslated call failed: {}", error.what());
    }
  }
  throw system::GuestThreadExit(kUntranslatedCallExitCode);
}

}  // namespace

bool InitializeFunctionTable(memory::Memory& memory, const PPCImageInfo& info) {
  const auto logger = GetLogger("cpu");
  const std::uint64_t image_end = std::uint64_t{info.image_base} + info.image_size;
  const std::uint64_t code_end = std::uint64_t{info.code_base} + info.code_size;
  if (info.code_size == 0 || info.code_base < info.image_base || code_end > image_end) {
    logger->error("function table: code range {:08X}+{:X} lies outside the image {:08X}+{:X}", info.code_base,
                  info.code_size, info.image_base, info.image_size);
    return false;
  }
  const std::uint32_t table_address = FunctionTableAddress(info);
  // Translated code looks slots up for targets up to 64 KiB past the code's
  // end; those slots exist and stay empty, so such a call reaches the resolver.
  const std::uint64_t looked_up_bytes = std::uint64_t{info.code_size} + kLookupSlackBytes;
  const std::uint64_t table_size =
      (looked_up_bytes / kSlotGuestBytes * kSlotHostBytes + kTablePageSize - 1) &
      ~std::uint64_t{kTablePageSize - 1};
  memory::BaseHeap* heap = memory.LookupHeap(table_address);
  if (image_end + table_size > (std::uint64_t{1} << 32) || !heap ||
      table_address + table_size > std::uint64_t{heap->heap_base()} + heap->heap_size() ||
      !heap->AllocFixed(table_address, static_cast<std::uint32_t>(table_size),
                        memory::kMemoryAllocationReserve | memory::kMemoryAllocationCommit,
                        memory::kMemoryProtectRead | memory::kMemoryProtectWrite)) {
    logger->error("function table: cannot take the guest range {:08X}+{:X}", table_address, table_size);
    return false;
  }

  auto table = std::make_unique<FunctionTable>();
  table->slots = memory.TranslateVirtual(table_address);
  table->code_base = info.code_base;
  table->code_size = info.code_size;
  std::size_t outside = 0;
  for (const PPCFuncMapping* mapping = info.func_mappings; mapping && (mapping->guest || mapping->host); ++mapping) {
    if (!mapping->host || !InRange(*table, mapping->guest)) {
      ++outside;
      continue;
    }
    SlotOf(*table, mapping->guest).store(mapping->host, std::memory_order_relaxed);
    table->originals.push_back(*mapping);
  }
  // The last of equal addresses wins, as in the slots.
  std::stable_sort(table->originals.begin(), table->originals.end(),
                   [](const PPCFuncMapping& a, const PPCFuncMapping& b) { return a.guest < b.guest; });
  if (outside) logger->warn("function table: {} mappings outside the code range or without a function", outside);

  {
    std::lock_guard lock(g_reported_mutex);
    g_reported.clear();
    g_untranslated_told = false;
  }
  logger->debug("function table at {:08X}: {} functions in {:08X}+{:X}", table_address, table->originals.size(),
                info.code_base, info.code_size);
  delete g_table.exchange(table.release(), std::memory_order_acq_rel);
  return true;
}

void SetUntranslatedCallHandler(UntranslatedCallHandler handler) {
  std::lock_guard lock(g_reported_mutex);
  g_untranslated_handler = std::move(handler);
  g_untranslated_told = false;
}

void ShutdownFunctionTable() { delete g_table.exchange(nullptr, std::memory_order_acq_rel); }

PPCFunc* ResolveIndirectFunction(std::uint32_t guest_address) {
  const FunctionTable* table = g_table.load(std::memory_order_acquire);
  if (table && InRange(*table, guest_address)) {
    if (PPCFunc* function = SlotOf(*table, guest_address).load(std::memory_order_relaxed)) return function;
  }
  return &UntranslatedFunction;
}

PPCFunc* InstallOverride(std::uint32_t guest_address, PPCFunc* host) {
  const FunctionTable* table = g_table.load(std::memory_order_acquire);
  if (!table || !InRange(*table, guest_address)) {
    GetLogger("cpu")->error("override for {:08X} outside the translated code", guest_address);
    return nullptr;
  }
  return SlotOf(*table, guest_address).exchange(host, std::memory_order_acq_rel);
}

PPCFunc* GetOriginalFunction(std::uint32_t guest_address) {
  const FunctionTable* table = g_table.load(std::memory_order_acquire);
  if (!table) return nullptr;
  guest_address &= ~(kSlotGuestBytes - 1);
  const auto& originals = table->originals;
  auto it = std::upper_bound(originals.begin(), originals.end(), guest_address,
                             [](std::uint32_t address, const PPCFuncMapping& m) { return address < m.guest; });
  if (it == originals.begin() || (--it)->guest != guest_address) return nullptr;
  return it->host;
}

}  // namespace kuv::runtime
