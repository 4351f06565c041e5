#pragma once

// The guest's movie decoder writes each frame into three linear 8-bit
// planes (Y, U, V) through the texture lock routine. With the native path
// on, the decoder's upload runs as the guest wrote it while its locks are
// captured, and then the same rows are packed into three native R8
// textures in the bridge's texture registry, where the movie draw finds
// them.

#include <cstdint>
#include <vector>

#include "kuv/ppc/ppc_context.h"

namespace qel::native {

struct Bridge;
class GuestReader;

inline constexpr std::uint32_t kGuestTextureLockRoutine = 0x8213B5A0;
inline constexpr std::uint32_t kGuestMovieUploadRoutine = 0x8242AF30;

struct NativeMovieLock {
  std::uint32_t texture = 0;
  std::uint32_t pitch = 0;
  std::uint32_t rows = 0;
};

// The locks one upload made, on its own thread.
struct NativeMovieLockCapture {
  std::vector<NativeMovieLock> locks;
  bool failed = false;
};

// A lock call's arguments, taken before the guest's lock runs: its code
// leaves the status in r3 and may change r4 to r6.
struct NativeMovieLockArgs {
  std::uint32_t texture = 0;
  std::uint32_t level = 0;
  std::uint32_t record = 0;
  std::uint32_t rectangle = 0;
};
NativeMovieLockArgs MovieLockArgsOf(const PPCContext& ctx);

// The lock override's part after the guest's lock: a level-0 whole-texture
// lock is captured while an upload runs on this thread; any other lock, a
// fourth one or an unreadable result record fails the capture.
void CaptureNativeMovieLock(const NativeMovieLockArgs& args, std::uint8_t* base);

// The three planes of the movie owner's current buffer uploaded from the
// captured locks. Throws the refusal; the caller clears the planes'
// uploaded flags. Under the bridge gate and mutex.
void UploadNativeMoviePlanesLocked(Bridge& bridge, const GuestReader& reader, std::uint32_t owner,
                                   const NativeMovieLockCapture& capture);

void sub_8213B5A0(PPCContext& ctx, std::uint8_t* base);
void sub_8242AF30(PPCContext& ctx, std::uint8_t* base);
// Both; false when either has no table slot.
bool InstallMovieUploadOverrides();

// Under the bridge mutex.
struct NativeMovieUploadCounters {
  std::uint64_t frames = 0;
  std::uint64_t failures = 0;
};
const NativeMovieUploadCounters& MovieUploadCountersLockedForTest();
void ResetMovieUploadForTest();

}  // namespace qel::native
