/*
 * Lets the guest's movie upload routine run, records the plane locks it makes, then copies the
 * locked guest rows into native textures keyed by guest texture address. The upload override
 * points a thread-local at a capture on its own stack, the lock override fills it after each guest
 * lock on that thread, and the planes are uploaded once the guest routine has returned zero in r3.
 * Checks refuse by throwing, and UploadBody turns a refusal into cleared valid flags, a failure
 * count and a log line.
 */
#include "native_graphics/hooks/draw/native_movie_upload.h"

#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/hook_timing/timed_bridge_locks.h"
#include "native_graphics/bridge/scene/scene_guest_offset.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/native_scene_backend.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/resources/native_bridge_resources.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kLinear8Bit = 0x28000002;
constexpr std::uint32_t kR8Unorm = 61;
constexpr std::uint32_t kLargestSide = 4096;
constexpr std::uint32_t kLargestPitch = 0x4000;
constexpr std::uint64_t kLoggedUploads = 2;
constexpr std::uint64_t kLoggedFailures = 8;

GuestOverride g_lock{"sub_8213B5A0", kGuestTextureLockRoutine};
GuestOverride g_upload{"sub_8242AF30", kGuestMovieUploadRoutine};

// Null unless an upload is running on this thread. It points into UploadBody's stack frame, so
// each way out of the guest call must put the old value back.
thread_local NativeMovieLockCapture* t_capture = nullptr;
// Under the bridge mutex.
NativeMovieUploadCounters g_counters;

[[noreturn]] void Refuse(const char* message) { throw std::runtime_error(message); }

std::uint32_t Word(const GuestReader& reader, std::uint32_t address, std::uint64_t offset) {
  return ReadGuestU32(reader, SceneGuestOffset(address, offset));
}

// Released and cleared: a plane not uploaded this frame is not shown.
void ClearUploaded(Bridge& bridge, const NativeMovieLockCapture& capture) {
  auto& textures = ResourcesLocked(bridge).registries.textures;
  for (const NativeMovieLock& lock : capture.locks) {
    // Looked up with find so that a failed upload adds no registry entry for a texture that had
    // none.
    if (const auto found = textures.find(lock.texture); found != textures.end()) found->second.valid = false;
  }
}

void UploadBody(OverrideCall& call) {
  // Read before the guest routine runs, because that routine leaves its status in the same
  // register.
  const std::uint32_t owner = call.ctx().r3.u32;
  NativeMovieLockCapture capture;
  // Kept so that an upload nested inside another on this thread hands the outer one its own
  // capture back.
  NativeMovieLockCapture* const saved = t_capture;
  t_capture = &capture;
  try {
    call.CallOriginal();
  } catch (...) {
    // Without this the thread-local would keep pointing at a capture that unwinding destroys.
    t_capture = saved;
    throw;
  }
  t_capture = saved;
  // A nonzero status uploads nothing: neither counter moves and the native planes keep their
  // present flags.
  if (call.ctx().r3.u32 != 0) return;
  Bridge& bridge = BridgeInstance();
  // Gate first, then mutex, both taken only after the guest routine has returned. The guards adopt
  // the locks and release them in reverse order.
  LockBridgeGateTimed(bridge.gate);
  const std::lock_guard gate(bridge.gate, std::adopt_lock);
  LockBridgeMutexTimed(bridge.mutex);
  const std::lock_guard mutex(bridge.mutex, std::adopt_lock);
  // Caught while both locks are held, since clearing the flags and counting the failure need the
  // mutex.
  try {
    UploadNativeMoviePlanesLocked(bridge, GuestReader(call.base()), owner, capture);
    ++g_counters.frames;
  } catch (const std::exception& error) {
    ClearUploaded(bridge, capture);
    // Failures one to eight are logged; from the ninth on they are only counted.
    if (++g_counters.failures <= kLoggedFailures) kuv::GetLogger("core")->error("Native movie upload: {}", error.what());
  }
}

}  // namespace

NativeMovieLockArgs MovieLockArgsOf(const PPCContext& ctx) {
  return {ctx.r3.u32, ctx.r4.u32, ctx.r5.u32, ctx.r6.u32};
}

void CaptureNativeMovieLock(const NativeMovieLockArgs& args, std::uint8_t* base) {
  NativeMovieLockCapture* capture = t_capture;
  // Locks made outside a movie upload leave here, before their arguments are looked at.
  if (capture == nullptr) return;
  try {
    // The size is tested before the push, so three locks are kept and a fourth marks the capture
    // failed.
    if (args.level != 0 || args.rectangle != 0 || capture->locks.size() >= 3) Refuse("unexpected movie plane lock");
    const GuestReader reader(base);
    // The guest's lock has filled the record by now: the pitch is at offset 0 and the guest
    // address of the rows at offset 4.
    capture->locks.push_back({args.texture, Word(reader, args.record, 0), Word(reader, args.record, 4)});
  } catch (const std::exception&) {
    // Nothing is thrown into the guest's lock call; the flag becomes a refusal when the planes are
    // uploaded.
    capture->failed = true;
  }
}

void UploadNativeMoviePlanesLocked(Bridge& bridge, const GuestReader& reader, std::uint32_t owner,
                                   const NativeMovieLockCapture& capture) {
  // Both tests are needed: a capture that failed on a fourth lock still holds three entries.
  if (capture.failed || capture.locks.size() != 3) Refuse("incomplete movie decode locks");
  const std::uint32_t buffer = Word(reader, owner, 52);
  const std::uint32_t width = Word(reader, owner, 56);
  const std::uint32_t height = Word(reader, owner, 60);
  // Even sides make the halved chroma planes exact: 1280 x 720 gives two planes of 640 x 360. The
  // buffer index may only be 0 or 1.
  if (width % 2 != 0 || height % 2 != 0 || width == 0 || width > kLargestSide || height == 0 ||
      height > kLargestSide || buffer > 1) {
    Refuse("invalid movie buffer dimensions/index");
  }
  BridgeResources& resources = ResourcesLocked(bridge);
  NativeResourceRegistries& registries = resources.registries;
  for (std::uint32_t plane = 0; plane < 3; ++plane) {
    const std::uint32_t columns = plane == 0 ? width : width / 2;
    const std::uint32_t rows = plane == 0 ? height : height / 2;
    const NativeMovieLock& lock = capture.locks[plane];
    // The owner holds a pair of texture addresses for each plane, one per buffer: plane 2 of
    // buffer 1 is at 20 + 16 + 4 = 40. Comparing by index also requires the locks to have come in
    // plane order.
    const std::uint32_t texture = Word(reader, owner, 20 + 8 * plane + 4 * buffer);
    if (lock.texture != texture || lock.pitch < columns || lock.pitch > kLargestPitch) {
      Refuse("movie lock does not match published YUV buffer");
    }
    const auto allocation = registries.texture_allocations.find(texture);
    if (allocation == registries.texture_allocations.end() || allocation->second.format != kLinear8Bit ||
        allocation->second.width != columns || allocation->second.height != rows) {
      Refuse("movie plane is not the verified linear 8-bit allocation");
    }
    // The last row counts only its visible bytes, not a whole pitch: 640 x 360 at pitch 768 spans
    // 768 * 359 + 640 = 276352 bytes.
    const std::uint64_t span = std::uint64_t{lock.pitch} * (rows - 1) + columns;
    // Added in 64 bits so that a range running past the 4 GiB guest space is seen instead of
    // wrapping; one that ends exactly there passes.
    if (lock.rows == 0 || std::uint64_t{lock.rows} + span > 0x100000000ull) Refuse("guest shader reference overflow");
    const std::uint8_t* source = reader.Bytes(lock.rows, span);

    NativeBridgeTexture& entry = registries.textures[texture];
    // Cleared before anything below can throw; it is set again only after the new pixels have been
    // handed to the recorder.
    entry.valid = false;
    // The texture is kept from frame to frame and made anew only when there is none or the plane
    // size changed.
    if (!entry.texture || entry.width != columns || entry.height != rows) {
      NativeBackendTextureDesc desc;
      desc.width = columns;
      desc.height = rows;
      desc.format = kR8Unorm;
      desc.sampled = true;
      std::shared_ptr<NativeBackendTexture> made = EnsureSceneBackendLocked(bridge).CreateTexture(desc, {});
      if (!made) Refuse("native movie plane allocation failed");
      // Reset only once creation has succeeded, so no field of the former texture carries over to
      // the new one.
      entry = NativeBridgeTexture{};
      entry.texture = std::move(made);
      AttachD3D11Views(entry);
      entry.width = columns;
      entry.height = rows;
      entry.mip_levels = 1;
      entry.format = kR8Unorm;
    }
    // Rows are packed tightly, which drops the padding between columns and pitch.
    std::vector<std::uint8_t> packed(std::size_t{columns} * rows);
    for (std::uint32_t y = 0; y < rows; ++y) {
      std::memcpy(packed.data() + std::size_t{y} * columns, source + std::size_t{y} * lock.pitch, columns);
    }
    SceneRecorderLocked(bridge).UpdateTexture(*entry.texture, packed);
    entry.valid = true;
    if (g_counters.frames < kLoggedUploads + 1) {
      kuv::GetLogger("core")->info(
          "Native movie plane upload: owner={:#x}, buffer={}, plane={}, texture={:#x}, {}x{}, pitch={}, pixels={:#x}",
          owner, buffer, plane, texture, columns, rows, lock.pitch, lock.rows);
    }
  }
}

void sub_8213B5A0(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_lock, ctx, base, [](OverrideCall& call) {
    const NativeMovieLockArgs args = MovieLockArgsOf(call.ctx());
    call.CallOriginal();
    CaptureNativeMovieLock(args, call.base());
  });
}

void sub_8242AF30(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_upload, ctx, base, [](OverrideCall& call) {
    // With the gate off no capture is set, so the lock override records nothing either.
    if (!NativeGateEnabled(NativeGate::kShaderBridge)) {
      call.CallOriginal();
      return;
    }
    UploadBody(call);
  });
}

bool InstallMovieUploadOverrides() {
  // Both installs are attempted before the results are combined; a failed first one does not skip
  // the second.
  const bool lock = InstallGuestOverride(g_lock, &sub_8213B5A0);
  const bool upload = InstallGuestOverride(g_upload, &sub_8242AF30);
  return lock && upload;
}

const NativeMovieUploadCounters& MovieUploadCountersLockedForTest() { return g_counters; }

void ResetMovieUploadForTest() { g_counters = NativeMovieUploadCounters{}; }

}  // namespace qel::native
