#pragma once

// The decoded render state of a guest device as the material activation
// sees it, the guest's render-state setters by state offset (what each one
// writes, the dirty bits it sets, the published word it feeds) and the
// CPU write list an operation turns into.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace qel::native {

class NativeActivationDevice;
class GuestReader;

// Field indices of NativeMaterialRenderState, named by the value's position
// in the guest's decoded state (F0, F4, ... F100).
enum NativeRenderStateField : std::uint32_t {
  kStateF0 = 0,   // +0x28B8
  kStateF4,       // +0x28B4
  kStateF8,       // +0x28C8
  kStateF12,      // +0x28BC
  kStateF16,      // low four bits of the byte at +0x285F
  kStateF20,      // +0x2D40 != 0
  kStateF24,      // +0x2D38
  kStateF28,      // +0x2D3C
  kStateF32,      // +0x2860 .. +0x286C: blend factor, F32 to F44
  kStateF48 = kStateF32 + 4,  // +0x2D44 .. +0x2D50
  kStateF64 = kStateF48 + 4,  // +0x2F88 .. +0x2F94
  kStateF80 = kStateF64 + 4,  // +0x285C
  kStateF84,                  // +0x2D54
  kStateF88,                  // +0x2D58
  kStateF92,                  // +0x2F98
  kStateF96,                  // +0x2884
  kStateF100,                 // +0x2D40
  kStateFieldCount
};
static_assert(kStateFieldCount == 26);

struct NativeMaterialRenderState {
  std::array<std::uint32_t, kStateFieldCount> fields{};
  // The six published words (F0, F4, F8, F12, F16, F20).
  std::array<std::uint32_t, 6> Published() const {
    return {fields[kStateF0], fields[kStateF4], fields[kStateF8], fields[kStateF12], fields[kStateF16],
            fields[kStateF20]};
  }
  friend bool operator==(const NativeMaterialRenderState&, const NativeMaterialRenderState&) = default;
};

inline bool NativeRenderStateEquals(const NativeMaterialRenderState& a, const NativeMaterialRenderState& b) {
  return a == b;
}

// The guest float at this address holds 1/255 (0x3B808081) while the
// device's colour words mean what the decode assumes.
inline constexpr std::uint32_t kGuestColorScaleAddress = 0x8200964C;
inline constexpr std::uint32_t kGuestColorScaleBits = 0x3B808081;
// The scissor setter: run as guest code, never replicated.
inline constexpr std::uint32_t kNativeScissorStateOffset = 200;
inline constexpr std::uint32_t kNativeBlendFactorStateOffset = 68;
inline constexpr std::uint32_t kNativeUnpublishedStateOffset = 100;

NativeMaterialRenderState ReadNativeRenderStateBlock(const NativeActivationDevice& device);

// The colour-scale check ("native material color scale changed"), then the block.
NativeMaterialRenderState ReadNativeMaterialRenderState(const NativeActivationDevice& device);
NativeMaterialRenderState ReadNativeMaterialRenderState(const GuestReader& reader, std::uint32_t device);
void CheckNativeMaterialColorScale(const GuestReader& reader);
void CheckNativeMaterialColorScale(const NativeActivationDevice& device);

// One row of the setter table.
struct NativeStateSetter {
  std::uint32_t offset;
  std::uint32_t producer;
};
// The 36 state offsets the activation replicates, in offset order.
std::span<const NativeStateSetter> NativeStateSetters();

// The producer of a state offset; throws "native material state override
// is not decoded: " and the offset in decimal outside the table.
std::uint32_t GuestRenderStateProducerFor(std::uint32_t offset);
// Whether the table has the offset.
bool NativeStateOffsetDecoded(std::uint32_t offset);

// Applies (offset, value) to the decoded state as the offset's setter
// changes the device: the setter's own field takes the value (offset 68:
// all four blend-factor floats), the words it derives are kept. Same
// failure as GuestRenderStateProducerFor.
void DecodeNativeMaterialStateOverride(NativeMaterialRenderState& state, std::uint32_t offset, std::uint32_t value);

struct NativeCpuStateWrite {
  std::uint32_t offset = 0;  // device offset
  std::uint32_t value = 0;
};

class NativeCpuStateWriteList final {
 public:
  // The ninth append throws "native material state CPU write list overflow".
  void Append(std::uint32_t offset, std::uint32_t value);
  std::span<const NativeCpuStateWrite> writes() const { return {writes_.data(), count_}; }

 private:
  std::array<NativeCpuStateWrite, 8> writes_{};
  std::size_t count_ = 0;
};

// The device words the offset's setter writes for the (already decoded)
// state, its dirty words last. `dirty_a` and `dirty_b` are the device's u64
// masks at +16 and +24 as read before the operation. Offset 200 has none.
NativeCpuStateWriteList BuildNativeCpuStateWrites(std::uint32_t offset, const NativeMaterialRenderState& state,
                                                  std::uint64_t dirty_a, std::uint64_t dirty_b);

// One state operation of an activation, its row looked up once: reads into
// `state` the fields the row writes or derives its writes from (bit f of
// `loaded` set: field f is read already; their bits are set), decodes the
// value, and gives the write list. Same failure as
// GuestRenderStateProducerFor.
NativeCpuStateWriteList PrepareNativeStateOperation(const NativeActivationDevice& device, std::uint32_t offset,
                                                    std::uint32_t value, NativeMaterialRenderState& state,
                                                    std::uint32_t& loaded, std::uint64_t dirty_a,
                                                    std::uint64_t dirty_b);

}  // namespace qel::native
