#pragma once

// A guest instance's per-instance vertex parameter list, read through a
// GuestReader or a guest window (anything with Bytes(address, length)).

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/scene/native_scene_source_readers.h"

namespace qel::native {

inline constexpr std::uint32_t kInstanceParameterEntryBytes = 12;
inline constexpr std::uint32_t kInstanceRegisterLimit = 256;

// The per-instance vertex parameter list of an instance: {begin, end} at
// header + 16, then 12-byte entries {source, first register, count}.
// "guest shader reference overflow", "invalid per-instance vertex parameter
// list" (more than 4,096 entries or misshapen), "invalid instance register
// range" (past register 256); `out` is left empty on a failure.
template <typename Reader>
void ReadInstanceVertexParameters(const Reader& reader, std::uint32_t header,
                                  std::vector<NativeInstanceVertexParameter>& out) {
  out.clear();
  if (header >= 0xFFFFFFF0u) throw std::runtime_error("guest shader reference overflow");
  const std::uint8_t* pair = reader.Bytes(header + 16, 8);
  const std::uint32_t begin = kuv::LoadBE32(pair);
  const std::uint32_t end = kuv::LoadBE32(pair + 4);
  if (end < begin || (end - begin) % kInstanceParameterEntryBytes != 0 || end - begin > kVertexParameterListLimit) {
    throw std::runtime_error("invalid per-instance vertex parameter list");
  }
  if (begin == end) return;
  const std::uint8_t* bytes = reader.Bytes(begin, end - begin);
  const std::uint32_t count = (end - begin) / kInstanceParameterEntryBytes;
  out.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* entry = bytes + std::size_t{i} * kInstanceParameterEntryBytes;
    const NativeInstanceVertexParameter parameter{kuv::LoadBE32(entry), kuv::LoadBE32(entry + 4),
                                                  kuv::LoadBE32(entry + 8)};
    if (parameter.first_register > kInstanceRegisterLimit ||
        parameter.count > kInstanceRegisterLimit - parameter.first_register) {
      out.clear();
      throw std::runtime_error("invalid instance register range");
    }
    out.push_back(parameter);
  }
}

}  // namespace qel::native
