#pragma once

// The owned render state: per guest device the six render-state fields its
// setters published, and the constant blend factor. Setter overrides publish
// after the guest setter ran; draws read the record (consumption) and the
// audits compare it with the live guest words. Guarded by the bridge mutex.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>

namespace qel::native {

// The guest bridge's window over guest memory; the caller has it.
class GuestReader;
template <typename Source>
class NativeSceneCpuWindow;

inline constexpr std::uint32_t kOwnedRenderStateFields = 6;
inline constexpr std::uint32_t kOwnedRenderStateComplete = 0x3F;
// Guest device offsets of fields 0 to 5.
inline constexpr std::array<std::uint32_t, kOwnedRenderStateFields> kOwnedRenderStateOffsets = {
    0x28B8, 0x28B4, 0x28C8, 0x28BC, 0x285C, 0x2D40};

struct NativeOwnedRenderState {
  std::array<std::uint32_t, kOwnedRenderStateFields> values{};
  std::uint64_t revision = 0;
  std::uint32_t last_producer = 0;
  std::uint32_t valid_mask = 0;
  std::array<std::uint32_t, kOwnedRenderStateFields> producers{};
  std::array<float, 4> blend_factor{};
  bool blend_factor_set = false;
  std::uint32_t blend_factor_producer = 0;
};

struct NativeOwnedRenderStateTable {
  std::map<std::uint32_t, NativeOwnedRenderState> devices;
  std::uint64_t publications = 0;
  std::uint64_t checks = 0;
  std::uint64_t missing = 0;
  std::uint64_t mismatches = 0;
  std::uint64_t blend_publications = 0;
  std::uint64_t blend_checks = 0;
  std::uint64_t blend_missing = 0;
  std::uint64_t blend_mismatches = 0;
};

// The process-wide table; the bridge mutex guards it.
NativeOwnedRenderStateTable& NativeOwnedRenderStateTableInstance();

// The field mask a setter publishes (one bit); 0 for an unknown setter.
std::uint32_t NativeRenderStateProducerMask(std::uint32_t producer);

// The value a field stores for the guest word (field 4: the low four bits,
// field 5: whether the word is non-zero).
inline std::uint32_t ConvertOwnedRenderStateWord(std::uint32_t field, std::uint32_t word) {
  if (field == 4) return word & 0xF;
  if (field == 5) return word != 0 ? 1 : 0;
  return word;
}

// Stores a setter's fields (already read and converted; only the setter's
// own fields of `values` count). Throws "unknown native render-state
// producer" and "invalid native render-state publication" (device 0) before
// anything is stored. Caller holds the bridge mutex.
void StoreNativeRenderStatePublication(NativeOwnedRenderStateTable& table, std::uint32_t device,
                                       std::uint32_t producer,
                                       const std::array<std::uint32_t, kOwnedRenderStateFields>& values);

// The same for several setters in order, the device's record looked up
// once. Stores nothing and answers false when the device is 0 or a setter
// is unknown (the caller then stores them one by one).
bool StoreNativeRenderStatePublications(NativeOwnedRenderStateTable& table, std::uint32_t device,
                                        std::span<const std::uint32_t> producers,
                                        const std::array<std::uint32_t, kOwnedRenderStateFields>& values);

// Throws "invalid native blend-factor owner" for device 0. Caller holds the
// bridge mutex.
void PublishNativeBlendFactor(NativeOwnedRenderStateTable& table, std::uint32_t device,
                              const std::array<float, 4>& factor, std::uint32_t producer);

// The blend factor a draw binds; audits it against `live` when given.
// Caller holds the bridge mutex.
std::array<float, 4> ResolveBlendFactorForDraw(NativeOwnedRenderStateTable& table, std::uint32_t device,
                                               const std::optional<std::array<float, 4>>& live);

// Compares the record with the six live values and logs on its cadence
// (checks 1 to 8, then powers of two; mismatches up to the eighth). Only
// while qel_native_render_state_audit is on. Caller holds the bridge mutex.
void AuditNativeRenderState(NativeOwnedRenderStateTable& table, std::uint32_t device,
                            const std::array<std::uint32_t, kOwnedRenderStateFields>& live);

// The device's complete owned record (four words, the low four bits of the
// word at 0x285C, whether the word at 0x2D40 is non-zero). Throws "native
// render-state ownership is incomplete" when no complete record exists.
std::array<std::uint32_t, 6> AuditNativeRenderStateOwnership(const NativeSceneCpuWindow<GuestReader>& window,
                                                             std::uint32_t device);

}  // namespace qel::native
