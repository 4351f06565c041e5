/*
 * Remembers the raw guest bytes that went into a result and later tells whether guest memory still
 * holds them. CapturingGuestReader resolves an address through the page cache, appends the
 * unswapped bytes to the capture and only then decodes them. The capture keeps address spans and
 * one flat byte buffer in the same order, and StillMatches walks both together to compare with
 * current memory.
 */
#include "native_graphics/bridge/guest_read_capture.h"

#include <cstring>
#include <exception>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_page_cache.h"

namespace qel::native {

void GuestReadCapture::Append(std::uint32_t address, const void* source, std::uint64_t length) {
  if (length == 0 || disabled) return;
  // The subtraction cannot wrap, since the buffer never grows past kByteLimit. Once disabled, the
  // capture ignores further appends.
  if (length > kByteLimit - bytes.size()) {
    disabled = true;
    spans.clear();
    bytes.clear();
    return;
  }
  // The sum is 64-bit, so a span ending at 2^32 does not join a read at address 0. A 4-byte read
  // at 0x1000 followed by 8 bytes at 0x1004 gives one span of 12.
  if (!spans.empty() && std::uint64_t{spans.back().address} + spans.back().length == address &&
      spans.back().length + length <= kSpanLimit) {
    spans.back().length += static_cast<std::uint32_t>(length);
  } else {
    spans.push_back({address, static_cast<std::uint32_t>(length)});
  }
  const auto* first = static_cast<const std::uint8_t*>(source);
  bytes.insert(bytes.end(), first, first + length);
}

bool GuestReadCapture::StillMatches(GuestPageCache& cache) const {
  if (disabled || spans.empty()) return false;
  // Spans store no buffer position: this offset is the sum of the lengths before, so spans and
  // bytes must stay in append order.
  std::size_t offset = 0;
  try {
    for (const Span& span : spans) {
      const std::uint8_t* now = cache.Resolve(span.address, span.length, false);
      if (std::memcmp(now, bytes.data() + offset, span.length) != 0) return false;
      offset += span.length;
    }
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

std::uint32_t CapturingGuestReader::ReadU32(std::uint32_t address) const {
  const std::uint8_t* bytes = cache->Resolve(address, 4, false);
  capture->Append(address, bytes, 4);
  return kuv::LoadBE32(bytes);
}

std::uint64_t CapturingGuestReader::ReadU32Pair(std::uint32_t address) const {
  const std::uint8_t* bytes = cache->Resolve(address, 8, false);
  capture->Append(address, bytes, 8);
  // Guest bytes 00 00 00 01 00 00 00 02 give 0x0000000200000001.
  return std::uint64_t{kuv::LoadBE32(bytes)} | (std::uint64_t{kuv::LoadBE32(bytes + 4)} << 32);
}

std::array<std::uint32_t, 4> CapturingGuestReader::ReadWords4(std::uint32_t address) const {
  const std::uint8_t* bytes = cache->Resolve(address, 16, false);
  capture->Append(address, bytes, 16);
  return {kuv::LoadBE32(bytes), kuv::LoadBE32(bytes + 4), kuv::LoadBE32(bytes + 8), kuv::LoadBE32(bytes + 12)};
}

}  // namespace qel::native
