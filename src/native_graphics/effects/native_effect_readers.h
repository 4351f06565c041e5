#pragma once

// Guest effect records read word by word through the guest reader into the
// host point records: vectors, colours, 48-byte point records (particles,
// ribbon records) and 32-byte line points, with the lists' caps.

#include <cstdint>
#include <vector>

#include "native_graphics/effects/native_effect_geometry.h"

namespace qel::native {

class GuestReader;

// Larger particle counts are refused before anything is read.
inline constexpr std::uint32_t kNativeEffectParticleLimit = 0x100000;

NativeEffectVector3 ReadGuestEffectVector3(const GuestReader& reader, std::uint32_t address);
// Four floats: a colour or a four-component vector.
NativeEffectColour ReadGuestEffectWord(const GuestReader& reader, std::uint32_t address);

NativeEffectLineRecord ReadGuestEffectLineRecord(const GuestReader& reader, std::uint32_t address);
NativeEffectLinePoint ReadGuestEffectLinePoint(const GuestReader& reader, std::uint32_t address);

// Throws "native effect particle count out of range" above 0x100000.
std::vector<NativeEffectParticle> ReadGuestEffectParticles(const GuestReader& reader, std::uint32_t array,
                                                           std::uint32_t count);
// Below two: none; else 2 x min(count / 2, 100).
std::vector<NativeEffectLineRecord> ReadGuestEffectLineRecordPairs(const GuestReader& reader, std::uint32_t array,
                                                                   std::int32_t count);
std::vector<NativeEffectLinePoint> ReadGuestEffectLinePointPairs(const GuestReader& reader, std::uint32_t array,
                                                                 std::int32_t count);
// Below two: none; else min(count, 100).
std::vector<NativeEffectLinePoint> ReadGuestEffectLinePoints(const GuestReader& reader, std::uint32_t array,
                                                             std::int32_t count);
// Below two as a signed count: none; else min(count, 100), odd counts kept.
std::vector<NativeEffectLineRecord> ReadGuestEffectLineRecords(const GuestReader& reader, std::uint32_t array,
                                                               std::uint32_t count);

}  // namespace qel::native
