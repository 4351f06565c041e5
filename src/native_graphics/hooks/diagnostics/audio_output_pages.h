#pragma once

// The audio output-page exclusion: two overrides on the guest's audio
// decoder set-up report the physical output buffers of its XMA decoder
// contexts to the mesh-watch audit, which then treats those pages as
// shadow-only pages. Only while qel_native_mesh_watch_audit is on and the
// bridge holds an audit.

#include <cstdint>

namespace qel::native {

inline constexpr std::uint32_t kAudioDecoderConstructAddress = 0x823C1108;
inline constexpr std::uint32_t kAudioBeforeDecodeAddress = 0x823C1F88;
inline constexpr std::uint32_t kXmaRecordLimit = 320;
inline constexpr std::uint32_t kXmaRecordSize = 96;

// Reads the decoder object at `address` (or at the pointer stored there
// when `indirect`) and marks its output buffers. Catches the failures of
// its work: a damaged decoder object disables the audit with one error
// line. Takes the bridge mutex.
void ObserveAudioOutputPages(std::uint8_t* base, std::uint32_t address, bool indirect, const char* phase);

bool InstallAudioOutputExclusion();

std::uint64_t AudioExclusionObservationsForTest();
void ResetAudioExclusionForTest();

}  // namespace qel::native
