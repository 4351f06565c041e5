/*
 * Samples each distinct vertex and pixel shader pair once and checks, for a fixed list of
 * constants, whether each stage uses the constant, whether the material's parameter groups supply
 * it and where its guest value lives. Counters, the pairs already seen and the keys already logged
 * all live in the caller's audit object, so the limits hold from one call to the next. Guest
 * memory is only read, and the results go to the log.
 */
#include "native_graphics/hooks/draw/native_shared_constant_audit.h"

#include <array>
#include <bit>
#include <stdexcept>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

#include "kuv/byte_order.h"
#include "kuv/logging.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/shaders/native_shader_bindings.h"

namespace qel::native {
namespace {

constexpr std::array<std::string_view, 7> kSharedConstants = {
    "g_LightVector", "g_LightDiffuse", "g_HemiSphereVector", "g_HemiSphereColor1",
    "g_HemiSphereColor2", "g_FogParam", "g_FogColor"};
// Caps each set of logged keys, and so the lines logged per constant. The counters go on rising
// after a set is full.
constexpr std::size_t kKeyLimit = 64;

std::uint32_t Word(const GuestReader& reader, std::uint32_t address) {
  // The highest address accepted is 0xFFFFFFFB, whose four bytes end at 0xFFFFFFFE, so the read
  // cannot wrap past the 32-bit range.
  if (address > 0xFFFFFFFBu) throw std::runtime_error("invalid guest shader address");
  return kuv::LoadBE32(reader.Bytes(address, 4));
}

const NativeMaterialParameters::Parameter* Find(const std::vector<NativeMaterialParameters::Parameter>& group,
                                                std::string_view name) {
  for (const NativeMaterialParameters::Parameter& parameter : group) {
    if (parameter.name == name) return &parameter;
  }
  return nullptr;
}

// Where a stage's listed global keeps its values: the owned vector's data
// address and the first float there; 0 and 0 when the stage lists none.
struct Storage {
  std::uint32_t data = 0;
  float first = 0.0f;
};

// Follows two pointers: the word at the global's address gives the owned vector, and that vector's
// first word gives the data address. The float is the big-endian word there with its bits
// reinterpreted, not converted. A failing read throws out of the audit.
Storage StorageOf(const GuestReader& reader, const NativeMaterialParameters::Parameter* global) {
  if (global == nullptr) return {};
  const std::uint32_t owned = Word(reader, global->address);
  const std::uint32_t data = Word(reader, owned);
  return {data, std::bit_cast<float>(Word(reader, data))};
}

}  // namespace

void AuditSharedConstants(NativeSharedConstantAudit& audit, std::int64_t limit, const GuestReader& reader,
                          const NativeAuditedStage& vertex, const NativeAuditedStage& pixel, std::uint64_t source,
                          const NativeMaterialParameters::Groups& groups) {
  // A limit of zero or less turns the audit off. With a limit of 2, a third distinct pair is never
  // looked at.
  if (limit <= 0 || audit.audited.size() >= static_cast<std::uint64_t>(limit)) return;
  // The pair is marked before any guest read, so a read that throws does not make the next call
  // try the same pair again.
  if (!audit.audited.insert({vertex.shader, pixel.shader}).second) return;
  ++audit.pairs;
  const auto& params = groups.parameters;
  for (const std::string_view name : kSharedConstants) {
    const std::string key(name);
    const bool vs_uses = vertex.bindings->IsConstantUsed(key);
    const bool ps_uses = pixel.bindings->IsConstantUsed(key);
    // Groups 0 and 1 belong to the vertex stage, 2 and 3 to the pixel stage; a name in either
    // group of a stage counts as supplied.
    const bool vs_supplied = Find(params[0], name) != nullptr || Find(params[1], name) != nullptr;
    const bool ps_supplied = Find(params[2], name) != nullptr || Find(params[3], name) != nullptr;
    Storage vs_storage;
    Storage ps_storage;
    if (vs_supplied || ps_supplied) {
      // Only groups 1 and 3 have their storage followed. A constant found just in group 0 or 2 is
      // supplied yet keeps a data address of 0.
      vs_storage = StorageOf(reader, Find(params[1], name));
      ps_storage = StorageOf(reader, Find(params[3], name));
    }
    if (vs_uses && vs_supplied && ps_uses && ps_supplied) ++audit.both_supplied;
    if (vs_storage.data != 0 || ps_storage.data != 0) {
      const std::uint32_t storage_key = 7u * static_cast<unsigned char>(name[2]) + static_cast<unsigned char>(name[3]);
      if (audit.storage_keys.size() < kKeyLimit &&
          audit.storage_keys.insert({vertex.shader, pixel.shader, storage_key}).second) {
        kuv::GetLogger("core")->info(
            "Native shared constant storage: name={}, VS={:#x} {} uses={} data={:#x} first={}, PS={:#x} {} uses={} "
            "data={:#x} first={}, same_data={}",
            name, vertex.shader, vertex.bindings->EntryName(), vs_uses, vs_storage.data, vs_storage.first,
            pixel.shader, pixel.bindings->EntryName(), ps_uses, ps_storage.data, ps_storage.first,
            vs_storage.data != 0 && vs_storage.data == ps_storage.data);
      }
      // Counted per constant, so one pair can add several. Both addresses must be nonzero, since a
      // stage without storage has nothing to differ from.
      if (vs_storage.data != 0 && ps_storage.data != 0 && vs_storage.data != ps_storage.data) ++audit.split_storage;
    }
    if ((vs_uses && !vs_supplied) || (ps_uses && !ps_supplied)) {
      ++audit.unsupplied_uses;
      const std::uint32_t unsupplied_key =
          static_cast<std::uint32_t>(name.size()) * 131u + static_cast<unsigned char>(name[2]);
      if (audit.unsupplied_keys.size() < kKeyLimit &&
          audit.unsupplied_keys.insert({vertex.shader, pixel.shader, unsupplied_key}).second) {
        kuv::GetLogger("core")->warn(
            "Native shared constant unsupplied: name={}, VS={:#x} {} uses={} supplied={}, PS={:#x} {} uses={} "
            "supplied={}, source={:#x} (an unsupplied stage keeps the compiled source default)",
            name, vertex.shader, vertex.bindings->EntryName(), vs_uses, vs_supplied, pixel.shader,
            pixel.bindings->EntryName(), ps_uses, ps_supplied, source);
      }
    }
  }
  // Logs at pairs 1 to 4 and then at each power of two, 8, 16, 32 and so on, so the totals stay
  // visible while the log grows slowly.
  if (audit.pairs < 5 || std::has_single_bit(audit.pairs)) {
    kuv::GetLogger("core")->info(
        "Native shared constant audit: pairs={}, unsupplied_uses={}, distinct_unsupplied={}, both_supplied={}, "
        "split_storage={} (one sample per distinct shader pair; split_storage counts pairs whose two stages name "
        "different guest value storage)",
        audit.pairs, audit.unsupplied_uses, audit.unsupplied_keys.size(), audit.both_supplied, audit.split_storage);
  }
}

}  // namespace qel::native
