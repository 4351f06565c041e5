#include "native_graphics/materials/native_render_state_ownership.h"

#include <array>
#include <cstring>
#include <exception>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {
namespace {

struct Producer {
  std::uint32_t address;
  std::uint32_t field;
};

// The guest's render-state setters and the field each one writes.
constexpr Producer kProducers[] = {
    {0x82134F58, 0}, {0x82134FE8, 0}, {0x82135078, 0}, {0x82135108, 0}, {0x82135198, 0}, {0x82135208, 0},
    {0x82135278, 0}, {0x821352E8, 0}, {0x82135530, 1}, {0x82135578, 1}, {0x821355A8, 1}, {0x821355E8, 1},
    {0x82135630, 1}, {0x82135670, 1}, {0x821356A0, 1}, {0x821356E0, 1}, {0x82135720, 1}, {0x82135750, 1},
    {0x82135780, 1}, {0x821357C0, 1}, {0x82135800, 1}, {0x82137CB8, 1}, {0x82134EB8, 2}, {0x82134EE8, 2},
    {0x82135948, 2}, {0x82135A10, 2}, {0x82135AB8, 2}, {0x82136478, 2}, {0x8214EFF8, 2}, {0x82134F18, 3},
    {0x821353E8, 3}, {0x821364C8, 3}, {0x821364F8, 3}, {0x82135B08, 4}, {0x82135B40, 4}, {0x82135B78, 4},
    {0x82135BB0, 4}, {0x82137988, 4}, {0x82137978, 5}};
static_assert(sizeof(kProducers) / sizeof(kProducers[0]) == 39);

constexpr std::uint32_t kField5Producer = 0x82137978;

bool PowerOfTwo(std::uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

}  // namespace

NativeOwnedRenderStateTable& NativeOwnedRenderStateTableInstance() {
  static NativeOwnedRenderStateTable table;
  return table;
}

namespace {

// The setters in a direct-mapped table: every publication looks its setter
// up, and a search's branches mispredict on each call.
struct ProducerTable {
  std::uint32_t shift = 0;
  std::array<Producer, 256> slots{};
};

constexpr ProducerTable MakeProducerTable() {
  for (std::uint32_t shift = 2; shift < 24; ++shift) {
    ProducerTable table{shift, {}};
    bool clash = false;
    for (const Producer& entry : kProducers) {
      Producer& slot = table.slots[(entry.address >> shift) & 255];
      if (slot.address != 0) clash = true;
      slot = entry;
    }
    if (!clash) return table;
  }
  return {};
}
constexpr ProducerTable kProducerTable = MakeProducerTable();
static_assert(kProducerTable.shift != 0, "the setters need a wider table");

}  // namespace

std::uint32_t NativeRenderStateProducerMask(std::uint32_t producer) {
  const Producer& slot = kProducerTable.slots[(producer >> kProducerTable.shift) & 255];
  return slot.address == producer && producer != 0 ? 1u << slot.field : 0;
}

namespace {

void StoreInto(NativeOwnedRenderStateTable& table, NativeOwnedRenderState& record, std::uint32_t producer,
               std::uint32_t mask, const std::array<std::uint32_t, kOwnedRenderStateFields>& values) {
  for (std::uint32_t field = 0; field < kOwnedRenderStateFields; ++field) {
    if (!(mask & (1u << field))) continue;
    if (field == 5 && producer != kField5Producer) continue;
    record.values[field] = values[field];
    record.producers[field] = producer;
  }
  record.valid_mask |= mask;
  record.revision = ++table.publications;
  record.last_producer = producer;
}

}  // namespace

void StoreNativeRenderStatePublication(NativeOwnedRenderStateTable& table, std::uint32_t device,
                                       std::uint32_t producer,
                                       const std::array<std::uint32_t, kOwnedRenderStateFields>& values) {
  const std::uint32_t mask = NativeRenderStateProducerMask(producer);
  if (mask == 0) throw std::runtime_error("unknown native render-state producer");
  if (device == 0) throw std::runtime_error("invalid native render-state publication");
  StoreInto(table, table.devices[device], producer, mask, values);
}

bool StoreNativeRenderStatePublications(NativeOwnedRenderStateTable& table, std::uint32_t device,
                                        std::span<const std::uint32_t> producers,
                                        const std::array<std::uint32_t, kOwnedRenderStateFields>& values) {
  std::array<std::uint32_t, 64> masks;  // no zeroing: written before read
  if (device == 0 || producers.size() > masks.size()) return false;
  for (std::size_t i = 0; i < producers.size(); ++i) {
    masks[i] = NativeRenderStateProducerMask(producers[i]);
    if (masks[i] == 0) return false;
  }
  NativeOwnedRenderState& record = table.devices[device];
  for (std::size_t i = 0; i < producers.size(); ++i) StoreInto(table, record, producers[i], masks[i], values);
  return true;
}

void PublishNativeBlendFactor(NativeOwnedRenderStateTable& table, std::uint32_t device,
                              const std::array<float, 4>& factor, std::uint32_t producer) {
  if (device == 0) throw std::runtime_error("invalid native blend-factor owner");
  NativeOwnedRenderState& record = table.devices[device];
  record.blend_factor = factor;
  record.blend_factor_producer = producer;
  record.blend_factor_set = true;
  ++table.blend_publications;
}

std::array<float, 4> ResolveBlendFactorForDraw(NativeOwnedRenderStateTable& table, std::uint32_t device,
                                               const std::optional<std::array<float, 4>>& live) {
  const bool consume = FLAGS_qel_native_owned_render_state_storage_();
  const auto found = table.devices.find(device);
  const bool have = found != table.devices.end() && found->second.blend_factor_set;
  if (live) {
    ++table.blend_checks;
    bool equal = false;
    if (!have) {
      ++table.blend_missing;
    } else if (std::memcmp(found->second.blend_factor.data(), live->data(), sizeof(float) * 4) != 0) {
      ++table.blend_mismatches;
    } else {
      equal = true;
    }
    if (table.blend_checks < 9 || PowerOfTwo(table.blend_checks) ||
        (!equal && table.blend_missing + table.blend_mismatches < 9)) {
      kuv::GetLogger("core")->info("Native blend-factor audit: device={:#x}, checks={}, missing={}, mismatches={}",
                                   device, table.blend_checks, table.blend_missing, table.blend_mismatches);
    }
    if (!equal && consume) throw std::runtime_error("native blend-factor audit mismatch");
  }
  if (consume) {
    if (!have) throw std::runtime_error("native blend-factor ownership is incomplete");
    return found->second.blend_factor;
  }
  return live.value_or(std::array<float, 4>{});
}

void AuditNativeRenderState(NativeOwnedRenderStateTable& table, std::uint32_t device,
                            const std::array<std::uint32_t, kOwnedRenderStateFields>& live) {
  if (!FLAGS_qel_native_render_state_audit_storage_()) return;
  ++table.checks;
  const auto found = table.devices.find(device);
  const NativeOwnedRenderState* record = found == table.devices.end() ? nullptr : &found->second;
  const bool missing = !record || record->valid_mask != kOwnedRenderStateComplete;
  bool mismatch = false;
  if (missing) {
    ++table.missing;
  } else if (record->values != live) {
    mismatch = true;
    ++table.mismatches;
  }
  const bool show_fields = mismatch && table.mismatches <= 8;
  if (!(table.checks < 9 || PowerOfTwo(table.checks) || show_fields)) return;
  const auto log = kuv::GetLogger("core");
  log->info(
      "Native render-state ownership audit: device={:#x}, publications={}, checks={}, missing={}, mismatches={}, "
      "producer={:#x}, revision={}",
      device, table.publications, table.checks, table.missing, table.mismatches,
      record ? record->last_producer : 0, record ? record->revision : 0);
  if (missing) log->info("Native render-state missing fields: valid_mask={:#x}", record ? record->valid_mask : 0);
  if (!show_fields) return;
  for (std::uint32_t field = 0; field < kOwnedRenderStateFields; ++field) {
    if (record->values[field] == live[field]) continue;
    log->info("Native render-state mismatch: field={}, owned={:#x}, live={:#x}, producer={:#x}", field,
              record->values[field], live[field], record->producers[field]);
  }
}

std::array<std::uint32_t, 6> AuditNativeRenderStateOwnership(const NativeSceneCpuWindow<GuestReader>&,
                                                             std::uint32_t device) {
  const NativeOwnedRenderStateTable& table = NativeOwnedRenderStateTableInstance();
  const auto found = table.devices.find(device);
  if (found == table.devices.end() || found->second.valid_mask != kOwnedRenderStateComplete) {
    throw std::runtime_error("native render-state ownership is incomplete");
  }
  return found->second.values;
}

}  // namespace qel::native
