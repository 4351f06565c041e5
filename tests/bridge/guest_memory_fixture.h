#pragma once

// A real guest address space with a few prepared ranges, shared by the
// bridge tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "kuv/byte_order.h"
#include "kuv/cvar_define.h"
#include "kuv/memory/memory.h"
#include "native_graphics/bridge/guest_reader.h"

KUV_DECLARE_bool(qel_native_guest_heap_reads);
KUV_DECLARE_bool(qel_native_owned_render_state);

namespace qel::native::test {

constexpr std::uint32_t kReserveCommit = kuv::memory::kMemoryAllocationReserve | kuv::memory::kMemoryAllocationCommit;
constexpr std::uint32_t kReadOnly = kuv::memory::kMemoryProtectRead;
constexpr std::uint32_t kReadWrite = kuv::memory::kMemoryProtectRead | kuv::memory::kMemoryProtectWrite;

// 16 read-write pages, then one read-only page, then a reserved one.
constexpr std::uint32_t kWritable = 0x00100000;
constexpr std::uint32_t kWritableSize = 0x10000;
constexpr std::uint32_t kReadOnlyPage = kWritable + kWritableSize;
constexpr std::uint32_t kReservedPage = kReadOnlyPage + 0x1000;
// The last 16 MiB page of the 0xC0000000 view and the first page of the
// 0xE0000000 view: adjacent guest addresses with different host offsets.
constexpr std::uint32_t kLastLargePage = 0xDF000000;
constexpr std::uint32_t kFirstSmallPhysicalPage = 0xE0000000;
// The last page of the 0xE0000000 view; its host bytes are also what guest
// addresses 0xFFFFF000 and up reach without a heap. It shares physical
// memory with kLastLargePage, so a test commits one of them at most.
constexpr std::uint32_t kLastSmallPhysicalPage = 0xFFFFE000;
// Committed through the 0xA0000000 view only; the same physical bytes sit at
// guest 0xE000F000 in the 0xE0000000 view, whose page table knows nothing.
constexpr std::uint32_t kAliasedPhysicalPage = 0xA0010000;
constexpr std::uint32_t kAliasInSmallView = 0xE000F000;
// Guest words that the camera publication reads.
constexpr std::uint32_t kCameraRecordWord = 0x8257C02C;
constexpr std::uint32_t kCameraScaleWord = 0x820013DC;

class GuestMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FLAGS_qel_native_guest_heap_reads_storage_() = true;
    FLAGS_qel_native_owned_render_state_storage_() = false;
    Commit(kWritable, kWritableSize, kReadWrite);
    Commit(kReadOnlyPage, 0x1000, kReadOnly);
    ASSERT_TRUE(Heap(kReservedPage).AllocFixed(kReservedPage, 0x1000, kuv::memory::kMemoryAllocationReserve,
                                               kReadWrite));
    Commit(kFirstSmallPhysicalPage, 0x1000, kReadWrite);
    Commit(kAliasedPhysicalPage, 0x10000, kReadWrite);
    Commit(kCameraRecordWord & ~0xFFFu, 0x1000, kReadWrite);
    Commit(kCameraScaleWord & ~0xFFFu, 0x1000, kReadWrite);
  }
  void TearDown() override {
    FLAGS_qel_native_guest_heap_reads_storage_() = true;
    FLAGS_qel_native_owned_render_state_storage_() = true;
  }

  kuv::memory::BaseHeap& Heap(std::uint32_t address) { return *memory.LookupHeap(address); }
  void Commit(std::uint32_t address, std::uint32_t size, std::uint32_t protect) {
    ASSERT_TRUE(Heap(address).AllocFixed(address, size, kReserveCommit, protect)) << std::hex << address;
  }
  // Host bytes by the host-code rule, bypassing every check.
  std::uint8_t* Host(std::uint32_t address) { return memory.TranslateVirtual(address); }
  std::uint32_t Word(std::uint32_t address) { return kuv::LoadBE32(Host(address)); }
  void SetWord(std::uint32_t address, std::uint32_t value) { kuv::StoreBE32(Host(address), value); }

  kuv::memory::Memory memory;
  GuestReader reader{memory.virtual_membase(), &memory};
};

// The message of the std::runtime_error that `action` throws, or "" when it
// returns.
inline std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
}

}  // namespace qel::native::test
