/*
 * Keeps, per guest device, the render words, blend factor and shader pair its setters published,
 * and hands them to draws. A compile-time table turns a setter's address into the flag bit of its
 * word, the kind of flag PublishNativeRenderState takes. Publications collect in one entry per
 * device, whose words can be required only once the six bits are set. The two audits share the
 * table's counters, which also decide when they log. Only the blend-factor audit can throw; the
 * word audit just counts and logs.
 */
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

// A setter's guest address and the index of the word it publishes. Address 0 marks an empty slot
// in the table below.
struct Producer {
  std::uint32_t address;
  std::uint32_t field;
};

// The producers of the render words without a render-state id of their
// own: device defaults (word 2), 0x82137988 (word 4) and the depth target
// setter (word 1). The others are those of the id table.
constexpr Producer kWordOnlyProducers[] = {
    {0x82135948, 2}, {0x82135A10, 2}, {0x8214EFF8, 2}, {0x82137988, 4}, {0x82137CB8, 1}};


// Thins the audit logs as their counters grow: 8 & 7 is 0 and passes, 12 & 11 is 8 and does not.
// Zero is excluded explicitly, since 0 & (0 - 1) is 0 as well.
bool PowerOfTwo(std::uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

}  // namespace

namespace {

// The setters in a direct-mapped table: every publication looks its setter
// up, and a search's branches mispredict on each call.
struct ProducerTable {
  std::uint32_t shift = 0;
  std::array<Producer, 256> slots{};
};

// Tries one shift after another until every setter has a slot to itself, so a lookup needs no
// probing. With shift 2, 0x82135948 falls in slot 0x52 and 0x82135A10 in slot 0x84.
constexpr ProducerTable MakeProducerTable() {
  for (std::uint32_t shift = 2; shift < 24; ++shift) {
    ProducerTable table{shift, {}};
    bool clash = false;
    const auto add = [&](const Producer& entry) {
      Producer& slot = table.slots[(entry.address >> shift) & 255];
      // An address entered twice counts as a clash too, even for the same word, and would do so at
      // every shift. A setter may therefore stand in only one of the two lists.
      if (slot.address != 0) clash = true;
      slot = entry;
    };
    for (const NativeRenderStateProducer& row : kNativeRenderStateProducerTable) {
      // Rows for words beyond the six are left out, as their bit would lie outside
      // kOwnedRenderStateComplete.
      if (row.word < kOwnedRenderStateFields) add({row.producer, row.word});
    }
    for (const Producer& entry : kWordOnlyProducers) add(entry);
    if (!clash) return table;
  }
  // Shift 0 is never tried above, so it stands for failure and stops the build at the
  // static_assert.
  return {};
}
constexpr ProducerTable kProducerTable = MakeProducerTable();
static_assert(kProducerTable.shift != 0, "the setters need a wider table");

}  // namespace

std::uint32_t NativeRenderStateProducerMask(std::uint32_t producer) {
  const Producer& slot = kProducerTable.slots[(producer >> kProducerTable.shift) & 255];
  // The slot is shared by many addresses, so the full address must match. Producer 0 is excluded
  // because it would match an empty slot. For 0x82137988, word 4, the result is 0x10.
  return slot.address == producer && producer != 0 ? 1u << slot.field : 0;
}

void NativeRenderStatePublications::PublishNativeRenderState(std::uint32_t device, const NativeRenderWords& words,
                                                             std::uint32_t producer, std::uint32_t flags) {
  // Checked before entries[device], which would otherwise insert an entry for a refused
  // publication.
  if (device == 0 || flags == 0 || flags > kOwnedRenderStateComplete) {
    throw std::runtime_error("invalid native render-state publication");
  }
  NativeRenderStatePublication& entry = entries[device];
  for (std::uint32_t word = 0; word < kOwnedRenderStateFields; ++word) {
    // Words whose bit is clear keep their earlier value and producer: flags 0x12 replace words 1
    // and 4 only.
    if (!(flags & (1u << word))) continue;
    entry.words[word] = words[word];
    entry.word_producers[word] = producer;
  }
  // Bits accumulate over publications and are never cleared here: 0x12 followed by 0x2D gives the
  // complete 0x3F.
  entry.ownership_flags |= flags;
  // The counter is shared by the devices, so a revision also orders publications between them.
  // Blend-factor publications do not advance it.
  entry.revision = ++publications;
  entry.last_producer = producer;
}

void PublishNativeShaderBinding(NativePublishedShaderPairs& pairs, std::uint32_t device, std::uint32_t stage,
                                std::uint32_t shader) {
  NativePublishedShaderPair& pair = pairs[device];
  // Any stage other than 0 is taken as the pixel stage.
  if (stage == 0) {
    pair.vertex_shader = shader;
    pair.vertex_present = 1;
  } else {
    pair.pixel_shader = shader;
    pair.pixel_present = 1;
  }
}

void WithdrawNativeShaderBinding(NativePublishedShaderPairs& pairs, std::uint32_t device, std::uint32_t stage) {
  // A device not seen before gets an entry here too; a later lookup then reports the pair as not
  // published instead of throwing std::out_of_range.
  NativePublishedShaderPair& pair = pairs[device];
  (stage == 0 ? pair.vertex_present : pair.pixel_present) = 0;
}

NativeShaderPairAddresses FindPublishedNativeShaderPair(const NativePublishedShaderPairs& pairs, std::uint32_t device) {
  const auto found = pairs.find(device);
  if (found == pairs.end()) throw std::out_of_range("invalid map<K, T> key");
  const NativePublishedShaderPair& pair = found->second;
  if (pair.pixel_present != 1 || pair.vertex_present == 0) throw std::runtime_error("native shader pair not published");
  return {pair.pixel_shader, pair.vertex_shader};
}

void NativeRenderStatePublications::PublishNativeBlendFactor(std::uint32_t device, const std::array<float, 4>& factor,
                                                             std::uint32_t producer) {
  if (device == 0) throw std::runtime_error("invalid native blend-factor owner");
  // This may create the device's entry. Its ownership flags then stay 0, so the render words still
  // count as incomplete.
  NativeRenderStatePublication& entry = entries[device];
  entry.blend_factor = factor;
  entry.blend_factor_owned = 1;
  entry.blend_factor_producer = producer;
  ++blend_factor_publications;
}

NativeRenderWords NativeRenderStatePublications::RequireCompleteRenderStateOwnership(std::uint32_t device) const {
  const auto found = entries.find(device);
  // One missing word refuses the whole set, since the default 0 of an unpublished word looks like
  // a real value.
  if (found == entries.end() || found->second.ownership_flags != kOwnedRenderStateComplete) {
    throw std::runtime_error("native render-state ownership is incomplete");
  }
  return found->second.words;
}

// With the storage flag on, the published factor is returned and must exist; with it off, the live
// one is returned, or zeros when none was given. The audit runs whenever `live` is given, whatever
// the flag says.
std::array<float, 4> ResolveBlendFactorForDraw(NativeRenderStatePublications& table, std::uint32_t device,
                                               const std::optional<std::array<float, 4>>& live) {
  const bool consume = FLAGS_qel_native_owned_render_state_storage_();
  const auto found = table.entries.find(device);
  const bool have = found != table.entries.end() && found->second.blend_factor_owned != 0;
  if (live) {
    ++table.blend_factor_checks;
    bool equal = false;
    if (!have) {
      ++table.blend_factor_missing;
    } else if (std::memcmp(found->second.blend_factor.data(), live->data(), sizeof(float) * 4) != 0) {
      ++table.blend_factor_mismatches;
    } else {
      equal = true;
    }
    // Logs the first eight checks, then checks 16, 32 and so on, and besides these any failure
    // while missing and mismatches together are at most eight.
    if (table.blend_factor_checks < 9 || PowerOfTwo(table.blend_factor_checks) ||
        (!equal && table.blend_factor_missing + table.blend_factor_mismatches < 9)) {
      kuv::GetLogger("core")->info("Native blend-factor audit: device={:#x}, checks={}, missing={}, mismatches={}",
                                   device, table.blend_factor_checks, table.blend_factor_missing,
                                   table.blend_factor_mismatches);
    }
    // Thrown after counting and logging, so the failure is on record. A missing factor also ends
    // here when `live` was given; the error below is for draws without it.
    if (!equal && consume) throw std::runtime_error("native blend-factor audit mismatch");
  }
  if (consume) {
    if (!have) throw std::runtime_error("native blend-factor ownership is incomplete");
    return found->second.blend_factor;
  }
  return live.value_or(std::array<float, 4>{});
}

void AuditNativeRenderState(NativeRenderStatePublications& table, std::uint32_t device, const NativeRenderWords& live) {
  if (!FLAGS_qel_native_render_state_audit_storage_()) return;
  ++table.word_checks;
  const auto found = table.entries.find(device);
  const NativeRenderStatePublication* entry = found == table.entries.end() ? nullptr : &found->second;
  // A null entry counts as missing, so the comparison below only dereferences an existing one. An
  // incomplete entry is not compared at all.
  const bool missing = !entry || entry->ownership_flags != kOwnedRenderStateComplete;
  bool mismatch = false;
  if (missing) {
    ++table.word_missing;
  } else if (entry->words != live) {
    mismatch = true;
    ++table.word_mismatches;
  }
  // A mismatch is logged field by field up to the eighth, even when the check number alone would
  // not log. Later ones show only in the totals.
  const bool show_fields = mismatch && table.word_mismatches <= 8;
  if (!(table.word_checks < 9 || PowerOfTwo(table.word_checks) || show_fields)) return;
  const auto log = kuv::GetLogger("core");
  log->info(
      "Native render-state ownership audit: device={:#x}, publications={}, checks={}, missing={}, mismatches={}, "
      "producer={:#x}, revision={}",
      device, table.publications, table.word_checks, table.word_missing, table.word_mismatches,
      entry ? entry->last_producer : 0, entry ? entry->revision : 0);
  if (missing) log->info("Native render-state missing fields: valid_mask={:#x}", entry ? entry->ownership_flags : 0);
  if (!show_fields) return;
  // Reached only after a mismatch, so `entry` is not null here.
  for (std::uint32_t word = 0; word < kOwnedRenderStateFields; ++word) {
    if (entry->words[word] == live[word]) continue;
    log->info("Native render-state mismatch: field={}, owned={:#x}, live={:#x}, producer={:#x}", word,
              entry->words[word], live[word], entry->word_producers[word]);
  }
}

std::shared_ptr<NativeRenderStateTables> MakeNativeRenderStateTables() {
  return std::make_shared<NativeRenderStateTables>();
}

}  // namespace qel::native
