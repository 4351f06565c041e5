#pragma once

// Checked stores of host code into guest memory. Every destination is
// validated as aligned, committed and writable before anything is stored,
// and every 32-bit store is one atomic exchange of the byte-swapped word, so
// a guest thread reading it concurrently sees the old or the new value.

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "kuv/byte_order.h"
#include "native_graphics/scene/native_scene_pass_camera.h"

struct PPCContext;

namespace qel::native {

class GuestReader;

// Host pointer of [address, address + length) when it may be written in
// units of `element_size` (4 or 8) bytes; throws std::runtime_error otherwise.
std::uint8_t* ResolveGuestWriteBytes(const GuestReader& reader, std::uint32_t address, std::uint64_t length,
                                     std::uint64_t element_size);

// `host` must be aligned to the width; the value is stored big-endian.
void ExchangeGuestU32(std::uint8_t* host, std::uint32_t value);
void ExchangeGuestU64(std::uint8_t* host, std::uint64_t value);
// A single-copy atomic store with release order: a plain store on x86,
// where the exchange's locked instruction costs ~7 ns. For words written
// on a hot path that nothing reads back in the same step.
inline void StoreGuestU64Release(std::uint8_t* host, std::uint64_t value) {
  std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(host))
      .store(kuv::ByteSwap(value), std::memory_order_release);
}

// ResolveGuestWriteBytes (address, 4, 4) and one exchange.
void WriteGuestU32(const GuestReader& reader, std::uint32_t address, std::uint32_t value);

// Stores that must land together or not at all: each one is validated when
// it is added, and nothing is stored before Commit.
class GuestWritePlan final {
 public:
  explicit GuestWritePlan(const GuestReader& reader) : reader_(&reader) {}

  const GuestReader& reader() const { return *reader_; }
  void AddU32(std::uint32_t address, std::uint32_t value);
  // Sixteen words at `address`; throws "guest shader reference overflow" when
  // a word would pass 2^32.
  void AddMatrix(std::uint32_t address, const std::array<float, 16>& values);
  // Stores every added word in the order added.
  void Commit();

 private:
  struct Store {
    std::uint8_t* host = nullptr;
    std::uint32_t value = 0;
  };

  const GuestReader* reader_ = nullptr;
  std::vector<Store> stores_;
};

// Sixteen big-endian words; all of them are validated before the first is
// stored, so a failure leaves the guest matrix untouched.
void WriteGuestMatrix(const GuestReader& reader, std::uint32_t address, const std::array<float, 16>& values);

// Writes the camera into the view globals of the guest's shared effect pool
// (the word at 0x8257C02C): its projection, view and view-projection
// parameters, the first rows of the view, the depth parameters. False, and
// nothing written, when there is no pool. Every destination is validated
// before the first store.
bool WriteViewGlobals(const GuestReader& reader, const NativeViewCamera& camera);

// Host form of the guest routine at 0x82141AB8: leaves the registers and
// the stack words below r1 as the routine does.
void RunGuestBody82141AB8(PPCContext& ctx, const GuestReader& reader);

}  // namespace qel::native
