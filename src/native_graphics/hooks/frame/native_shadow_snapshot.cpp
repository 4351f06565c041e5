/*
 * Reads chosen guest memory into a snapshot of named word ranges, each with its address and its
 * words as host integers. CaptureShadowGuestWords sets the order and hands each range to Take,
 * which appends it whole or logs it as left out. Probe reads the pointers and counts that decide
 * what to take, and turns a failed read into zero. An overflowing address throws through all of
 * them and ends the capture.
 */
#include "native_graphics/hooks/frame/native_shadow_snapshot.h"

#include <exception>
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/native_render_registry.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kOwnerViewSerial = 136;
constexpr std::uint32_t kOwnerBuckets = 168;
constexpr std::uint32_t kOwnerBucketWords = 512;
constexpr std::uint32_t kPoolCopies = 64;
constexpr std::uint32_t kPoolCopyWords = 36;
constexpr std::uint32_t kSubPoolFirst = 32;
constexpr std::uint32_t kSubPoolLast = 56;
constexpr std::uint32_t kSubPoolCount = 8;
constexpr std::uint32_t kBrokenWord = 712;

// Summed in 64 bits, so a wrap past 0xFFFFFFFF is caught instead of yielding a low address.
// Callers evaluate this outside a try block, so the exception leaves the capture.
std::uint32_t At(std::uint32_t address, std::uint32_t offset) {
  if (std::uint64_t{address} + offset > 0xFFFFFFFFu) throw std::runtime_error("guest shader reference overflow");
  return address + offset;
}

void LogLeftOut(const std::string& name, std::uint32_t address, const char* what) {
  static const kuv::LogCategoryId core = kuv::RegisterLogCategory("core");
  if (spdlog::logger* logger = kuv::GetLoggerRaw(core)) {
    logger->warn("Native shadow render: {} at {:#x} not snapshot: {}", name, address, what);
  }
}

// `count` words from `address`, or nothing (logged) when they cannot be
// read; only the overflow of the range ends the snapshot.
void Take(NativeGuestSnapshot& snapshot, const GuestReader& reader, std::string name, std::uint32_t address,
          std::uint64_t count) {
  // The end is exclusive and may equal 2^32: one word at 0xFFFFFFFC passes, two words there throw.
  if (std::uint64_t{address} + 4 * count > 0x100000000ull) throw std::runtime_error("guest shader reference overflow");
  NativeGuestWordRange range{std::move(name), address, {}};
  try {
    // A failed read jumps to the catch before anything is appended, so no partial range is kept.
    // Guest words are big-endian: bytes 12 34 56 78 become 0x12345678.
    const std::uint8_t* bytes = reader.Bytes(address, 4 * count);
    range.words.resize(count);
    for (std::uint64_t i = 0; i < count; ++i) {
      range.words[i] = std::uint32_t{bytes[4 * i]} << 24 | std::uint32_t{bytes[4 * i + 1]} << 16 |
                       std::uint32_t{bytes[4 * i + 2]} << 8 | bytes[4 * i + 3];
    }
  } catch (const std::exception& error) {
    LogLeftOut(range.name, address, error.what());
    return;
  }
  snapshot.ranges.push_back(std::move(range));
}

// A word for deciding what to take; unreadable is 0 (nothing to take).
std::uint32_t Probe(const GuestReader& reader, std::uint32_t address) {
  try {
    return ReadGuestU32(reader, address);
  } catch (const std::exception&) {
    return 0;
  }
}

// Seven sub-pool pointers lie at offsets 32 to 56, four bytes apart. A sub-pool starts with the
// address of its records and has their count at +8.
void TakePool(NativeGuestSnapshot& snapshot, const GuestReader& reader, std::uint32_t pool) {
  Take(snapshot, reader, "pool.copies", At(pool, kPoolCopies), kPoolCopyWords);
  for (std::uint32_t offset = kSubPoolFirst; offset <= kSubPoolLast; offset += 4) {
    const std::uint32_t sub = Probe(reader, At(pool, offset));
    if (sub == 0) continue;
    const std::uint32_t records = Probe(reader, sub);
    const std::uint32_t count = Probe(reader, At(sub, kSubPoolCount));
    if (records == 0 || count < 1 || count > kShadowSubPoolRecordLimit) continue;
    // A record is four words, so a count of 3 takes 12 words, or 48 bytes.
    Take(snapshot, reader, "pool.record+" + std::to_string(offset), records, 4ull * count);
  }
}

}  // namespace

NativeGuestSnapshot CaptureShadowGuestWords(const GuestReader& reader, std::uint32_t owner,
                                            const NativeRenderRegistrySnapshot* registry) {
  NativeGuestSnapshot snapshot;
  Take(snapshot, reader, "serial", At(owner, kOwnerViewSerial), 1);
  Take(snapshot, reader, "buckets", At(owner, kOwnerBuckets), kOwnerBucketWords);
  if (const std::uint32_t pool = Probe(reader, kGuestEffectPoolAddress); pool != 0) TakePool(snapshot, reader, pool);
  if (registry == nullptr) return snapshot;
  for (const auto& [object, entry] : registry->keyed_entries) {
    std::uint32_t vtable = 0;
    try {
      vtable = ReadGuestU32(reader, object);
    } catch (const std::exception&) {
      continue;
    }
    // Objects of another class, or whose first word cannot be read, are passed over without a log
    // line.
    if (vtable != kGuestBrokenObjectClass) continue;
    Take(snapshot, reader, fmt::format("broken+712:{:08x}", object), At(object, kBrokenWord), 1);
  }
  return snapshot;
}

}  // namespace qel::native
