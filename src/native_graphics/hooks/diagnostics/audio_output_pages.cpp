/*
 * Walks the guest's XMA decoder records and marks each output buffer they name in the mesh-watch
 * audit as written by an untracked writer. Two overrides start the walk: one after the construct
 * routine returns zero in r3, through a pointer to the decoder object, and one before the decode
 * routine, with the object itself. Both end in ObserveAudioOutputPages, which holds the bridge
 * mutex for the whole walk and disables the audit when a standard exception ends it early.
 */
#include "native_graphics/hooks/diagnostics/audio_output_pages.h"

#include <bit>
#include <exception>
#include <memory>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/bridge/guest_page_watch_audit.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kPhysicalEnd = 0x20000000;
constexpr std::uint32_t kSecondContextOffset = 64;
constexpr std::uint32_t kBufferAddressOffset = 28;
constexpr std::uint32_t kOutputBlockBytes = 256;

GuestOverride g_constructed{"audio decoder constructed", kAudioDecoderConstructAddress};
GuestOverride g_before_decode{"audio before decode", kAudioBeforeDecodeAddress};
// Under the bridge mutex.
std::uint64_t g_observations = 0;

spdlog::logger* CoreLogger() {
  static const kuv::LogCategoryId core = kuv::RegisterLogCategory("core");
  return kuv::GetLoggerRaw(core);
}

template <typename... Args>
void Log(spdlog::level::level_enum level, spdlog::format_string_t<Args...> format, Args&&... args) {
  spdlog::logger* core = CoreLogger();
  if (core == nullptr) return;
  core->log(spdlog::source_loc{"src/native_graphics/hooks/diagnostics/audio_output_pages.cpp", 0,
                               "(anonymous namespace)::ObserveAudioOutputPages"},
            level, format, std::forward<Args>(args)...);
}

[[noreturn]] void Overflow() { throw std::runtime_error("guest shader reference overflow"); }

// One XMA context: true when it named an output buffer that was marked.
bool ObserveContext(const GuestReader& reader, GuestMeshWatchAudit& audit, std::uint32_t context) {
  // Bits 22 to 26 of the context's first word give the buffer size in 256-byte blocks: a field of
  // 3 means 768 bytes, and the largest, 31, means 7936.
  const std::uint32_t size = ((ReadGuestU32(reader, context) >> 22) & 0x1F) * kOutputBlockBytes;
  if (size == 0) return false;
  // 0xFFFFFFE4 + 28 is exactly 2^32, so from here on the address of the buffer field would wrap to
  // the start of guest memory.
  if (context >= 0xFFFFFFE4) Overflow();
  const std::uint32_t buffer = ReadGuestU32(reader, context + kBufferAddressOffset);
  // Compares against the room left instead of adding, so the test cannot overflow. With a buffer
  // at 0x1FFFFF00, 256 bytes still fit and 512 throw.
  if (buffer >= kPhysicalEnd || size > kPhysicalEnd - buffer) {
    throw std::runtime_error("invalid XMA physical output range");
  }
  audit.MarkUntrackedWriterRange(buffer, size);
  return true;
}

std::uint32_t MarkDecoderPages(const GuestReader& reader, GuestMeshWatchAudit& audit, std::uint32_t address,
                               bool indirect) {
  if (indirect) address = ReadGuestU32(reader, address);
  // Checked after the indirection, on the address really used; 0xFFFFFFF7 is the last one for
  // which address + 8 does not wrap.
  if (address > 0xFFFFFFF7) Overflow();
  const std::uint32_t count = ReadGuestU32(reader, address);
  // Bounds the loop before it starts, so a corrupt count cannot keep the bridge mutex held through
  // a huge walk.
  if (count > kXmaRecordLimit) throw std::runtime_error("XMA record count exceeds decoder capacity");
  const std::uint32_t records = ReadGuestU32(reader, address + 8);
  std::uint32_t ranges = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t offset = std::uint64_t{i} * kXmaRecordSize;
    // The offset is 64-bit and compared with the space above `records`, so the narrowing below
    // loses nothing. The last permitted record, index 319, lies 30624 bytes in.
    if (offset > 0xFFFFFFFFull - records) Overflow();
    const auto record = static_cast<std::uint32_t>(records + offset);
    // The first context's own check covers the record's start.
    if (ObserveContext(reader, audit, record)) ++ranges;
    if (record >= 0xFFFFFFC0) Overflow();
    const std::uint32_t second = ReadGuestU32(reader, record + kSecondContextOffset);
    if (second != 0 && ObserveContext(reader, audit, second)) ++ranges;
  }
  return ranges;
}

void ConstructedHook(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_constructed, ctx, base, [](OverrideCall& call) {
    // Taken before the call because the guest routine may overwrite r6.
    const std::uint32_t holder = call.ctx().r6.u32;
    call.CallOriginal();
    if (call.ctx().r3.u32 == 0) ObserveAudioOutputPages(call.base(), holder, true, "constructed");
  });
}

void BeforeDecodeHook(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_before_decode, ctx, base, [](OverrideCall& call) {
    // Runs ahead of the guest routine so that the buffers are marked before the decode begins.
    ObserveAudioOutputPages(call.base(), call.ctx().r3.u32, false, "before_decode");
    call.CallOriginal();
  });
}

}  // namespace

void ObserveAudioOutputPages(std::uint8_t* base, std::uint32_t address, bool indirect, const char* phase) {
  if (!FLAGS_qel_native_mesh_watch_audit_storage_()) return;
  Bridge& bridge = BridgeInstance();
  LockBridgeMutexTimed(bridge.mutex);
  // The timed call above already locked the mutex; this guard only takes over the unlock.
  std::lock_guard lock(bridge.mutex, std::adopt_lock);
  const std::shared_ptr<GuestMeshWatchAudit> audit = bridge.mesh_watch_audit.lock();
  if (!audit) return;
  try {
    const GuestReader reader(base, audit->memory());
    const std::uint32_t ranges = MarkDecoderPages(reader, *audit, address, indirect);
    // Counted only after a complete walk, so a failed one leaves the number as it was. Lines are
    // logged for 1, 2, 3, 4, 8, 16 and further powers of two.
    const std::uint64_t observations = ++g_observations;
    if (observations <= 3 || std::has_single_bit(observations)) {
      Log(spdlog::level::info,
          "Native mesh watch audio exclusion: observations={}, ranges={}, phase={} (conservative shadow-only pages)",
          observations, ranges, phase);
    }
  } catch (const std::exception& error) {
    audit->Disable();
    Log(spdlog::level::err, "Native mesh watch audit disabled after audio exclusion failure: {}", error.what());
  }
}

bool InstallAudioOutputExclusion() {
  bool installed = InstallGuestOverride(g_constructed, &ConstructedHook);
  // The install call stands left of the && so that it runs even when the first one failed.
  installed = InstallGuestOverride(g_before_decode, &BeforeDecodeHook) && installed;
  return installed;
}

std::uint64_t AudioExclusionObservationsForTest() {
  Bridge& bridge = BridgeInstance();
  LockBridgeMutexTimed(bridge.mutex);
  std::lock_guard lock(bridge.mutex, std::adopt_lock);
  return g_observations;
}

void ResetAudioExclusionForTest() {
  Bridge& bridge = BridgeInstance();
  LockBridgeMutexTimed(bridge.mutex);
  std::lock_guard lock(bridge.mutex, std::adopt_lock);
  g_observations = 0;
}

}  // namespace qel::native
