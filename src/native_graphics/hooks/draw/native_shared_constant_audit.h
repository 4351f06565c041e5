#pragma once

// A development audit of the globals every stage of the game's effects may
// read (light, hemisphere, fog): for each distinct shader pair, once, which
// stage's native shader consumes one the material does not list for that
// stage (the stage then keeps the compiled default), and where the guest
// keeps the values of those it does list.

#include <cstdint>
#include <set>
#include <tuple>
#include <utility>

#include "native_graphics/resources/native_material_parameters.h"

namespace qel::native {

class GuestReader;
class ShaderBindings;

struct NativeSharedConstantAudit {
  std::uint64_t pairs = 0;
  std::uint64_t unsupplied_uses = 0;
  std::uint64_t both_supplied = 0;
  std::uint64_t split_storage = 0;
  std::set<std::pair<std::uint32_t, std::uint32_t>> audited;
  // At most 64 of each: the logs they allow are samples.
  std::set<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> storage_keys;
  std::set<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> unsupplied_keys;
};

struct NativeAuditedStage {
  std::uint32_t shader = 0;
  const ShaderBindings* bindings = nullptr;
};

// Samples the pair when `limit` is above 0 and fewer pairs than that were
// audited. Reads the owned vector records of the globals the material lists
// (throws the guest reader's errors). `source` is the vertex shader's
// source identity, for the unsupplied line.
void AuditSharedConstants(NativeSharedConstantAudit& audit, std::int64_t limit, const GuestReader& reader,
                          const NativeAuditedStage& vertex, const NativeAuditedStage& pixel, std::uint64_t source,
                          const NativeMaterialParameters::Groups& groups);

}  // namespace qel::native
