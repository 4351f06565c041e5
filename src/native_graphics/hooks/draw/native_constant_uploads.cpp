// Constant uploads of a native activation: the block copy into the device's
// vertex or pixel constants and the dirty mask, unless source and
// destination overlap (or the device is not 16-aligned), which the guest's
// own upload routine handles.

#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/hooks/draw/native_activation_steps.h"
#include "native_graphics/hooks/draw/native_material_activation.h"
#include "native_graphics/hooks/draw/native_queued_scene_group.h"
#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {
namespace {

// Bounds the set's memory: once this many distinct keys are taken, no further upload is audited.
constexpr std::size_t kAuditKeyLimit = 4096;

std::mutex g_audit_mutex;
std::set<std::uint32_t> g_audit_keys;

std::uint32_t Destination(const NativeActivationSteps& record, const NativeActivationConstantRange& upload) {
  // Each constant register is 16 bytes. Vertex registers start at 112 * 16 = 1792 and pixel
  // registers 256 registers later at 5888, so pixel register 3 lands at 5936.
  return record.device.At((upload.pixel ? 368ull : 112ull) * 16 + std::uint64_t{upload.first} * 16);
}

// Ranges that only touch are still eligible: two registers from 0x1000 end at 0x1020, so a
// destination of 0x1020 passes and 0x1010 does not. The sums are 64-bit, so a range near the top
// of guest memory cannot wrap and appear disjoint.
bool Eligible(const NativeActivationSteps& record, const NativeActivationConstantRange& upload, std::uint32_t destination) {
  if (record.device.device() % 16 != 0) return false;
  const std::uint64_t length = std::uint64_t{upload.count} * 16;
  const std::uint64_t source = upload.source;
  return source + length <= destination || std::uint64_t{destination} + length <= source;
}

// Whether this kind of upload is still to be audited (the key is taken).
bool TakeAuditKey(const NativeActivationConstantRange& upload) {
  // The stage takes bit 0, the first register bits 1 to 8, the count (up to 256) bits 9 to 17 and
  // the source's offset within 16 bytes bits 18 to 21, so the fields do not overlap for ranges the
  // record reader accepts.
  const std::uint32_t key = upload.pixel | (upload.first << 1) | (upload.count << 9) | ((upload.source & 15) << 18);
  std::lock_guard lock(g_audit_mutex);
  if (g_audit_keys.size() >= kAuditKeyLimit) return false;
  return g_audit_keys.insert(key).second;
}

}  // namespace

// Registers 6 to 10 (first 6, count 5) touch groups 1 and 2, which gives bits 62 and 61. The count
// must be at least 1, since the last register is first + count - 1; the bound on g keeps the shift
// within 64 bits.
std::uint64_t NativeConstantDirtyMask(std::uint32_t first, std::uint32_t count) {
  const std::uint32_t g0 = first / 4;
  const std::uint32_t g1 = (first + count - 1) / 4;
  std::uint64_t mask = 0;
  for (std::uint32_t g = g0; g <= g1 && g < 64; ++g) mask |= std::uint64_t{1} << (63 - g);
  return mask;
}

void RunNativeConstantUpload(NativeActivationSteps& record, const NativeActivationConstantRange& upload) {
  const NativeActivationDevice& device = record.device;
  const std::uint64_t mask = NativeConstantDirtyMask(upload.first, upload.count);
  const std::uint32_t routine = upload.pixel ? kGuestPixelConstantUpload : kGuestVertexConstantUpload;
  NativeActivationRegisters& ctx = record.ctx;
  // Set before the path is chosen, because the guest routine takes its arguments from these
  // registers both in the fallback and in the audit.
  ctx.r3.u64 = device.device();
  ctx.r4.u64 = upload.first;
  ctx.r5.u64 = upload.source;
  ctx.r6.u64 = upload.count;
  ctx.r7.u64 = mask;
  ctx.lr = upload.pixel ? 0x821B8FBC : 0x821B8ED8;

  const std::uint32_t destination = Destination(record, upload);
  if (!Eligible(record, upload, destination)) {
    MarkCurrentGroupBoundary(kBoundaryAliasedConstant);
    RunActivationGuestRoutine(record, ctx, routine);
    return;
  }
  const std::uint32_t stack = ctx.r1.u32;
  // The lowest store below is at stack - 32, which would wrap under a smaller stack pointer.
  if (stack < 32) throw std::runtime_error("guest shader reference overflow");
  device.SetStackU32(stack, -32, device.device());
  // The high half goes to the lower address, so the two words form one big-endian 64-bit value at
  // +48.
  device.SetStackU32(stack, 48, static_cast<std::uint32_t>(mask >> 32));
  device.SetStackU32(stack, 52, static_cast<std::uint32_t>(mask));

  const std::uint32_t dirty_offset = upload.pixel ? 8 : 0;
  const std::uint32_t dirty_address = device.At(dirty_offset);
  const bool audit = FLAGS_qel_native_scene_material_audit_storage_();
  // Read before anything is changed: the new mask is merged into this value, and the audit
  // restores it.
  const std::uint64_t dirty_before = device.Word64(dirty_offset);
  if (!Eligible(record, upload, destination)) {
    throw std::runtime_error("native constant eligibility changed during activation");
  }
  const std::uint64_t length = std::uint64_t{upload.count} * 16;
  // The host pointer from the decode serves only until a guest routine has run; after that the
  // source address is resolved again through the device.
  const std::uint8_t* source = upload.source_host != nullptr && !device.guest_ran()
                                   ? upload.source_host
                                   : device.ReadBytes(upload.source, length);
  CopyWords(device.WriteBytes(destination, length), source, length);
  // Merged with OR, so groups already marked dirty by earlier uploads stay marked.
  device.SetWord64Halves(dirty_offset, dirty_before | mask);

  if (!audit || !TakeAuditKey(upload)) return;
  const std::uint8_t* written = device.ReadBytes(destination, length);
  // Copied out because the guest routine is about to write the same destination.
  const std::vector<std::uint8_t> native(written, written + length);
  // With the old dirty word back, the guest routine has to set the bits itself; otherwise the
  // comparison would pass even if it set none.
  device.SetU64Halves(dirty_address, dirty_before);
  MarkCurrentGroupBoundary(kBoundaryAuditOracle);
  RunActivationGuestRoutine(record, ctx, routine);
  if (std::memcmp(device.ReadBytes(destination, length), native.data(), length) != 0 ||
      device.U64(dirty_address) != (dirty_before | mask)) {
    throw std::runtime_error("native activation CPU constant upload differs from original");
  }
  kuv::GetLogger("core")->info(
      "Native activation constant audit: pixel={} first={} count={} source_alignment={} bytes_and_dirty_match=true",
      upload.pixel, upload.first, upload.count, upload.source & 15);
}

void ResetNativeConstantAuditForTest() {
  std::lock_guard lock(g_audit_mutex);
  g_audit_keys.clear();
}

}  // namespace qel::native
