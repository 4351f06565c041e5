/*
 * Computes the sampler key of each technique sampler in a plan by replaying guest records onto a
 * table of sixteen slots. ResolvePostTechniqueSamplers drives it: it reads a technique's records
 * into a per-thread scratch, replaces a record's texture and filters with the pass's own where the
 * names match, and applies the result to the record's slot. A pass's keys are taken after its last
 * record. Since the table outlives a pass, the order of passes and records affects the keys.
 */
#include "native_graphics/post/native_post_samplers.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kuv/thread/thread_slot.h"
#include "native_graphics/post/native_post_inputs.h"
#include "native_graphics/post/native_post_plan.h"
#include "native_graphics/resources/native_sampler_translation.h"

namespace qel::native {
namespace {

// Technique record: named samplers and global texture samplers.
constexpr std::uint32_t kNamedArray = 0x48;
constexpr std::uint32_t kNamedCount = 0x50;
// Seven words: name pointer, texture, slot, LOD bias, then mip, min and mag filter.
constexpr std::uint32_t kNamedRecordSize = 0x1C;
constexpr std::uint32_t kGlobalArray = 0x54;
constexpr std::uint32_t kGlobalCount = 0x5C;
constexpr std::uint32_t kGlobalRecordSize = 0x08;
// A global texture node: its name is the string object before it, its
// default texture and sampler words after it.
constexpr std::uint32_t kGlobalNodeName = 0x1C;
constexpr std::uint32_t kGlobalNodeTexture = 0x1C;
constexpr std::uint32_t kGlobalNodeSampler = 0x20;
// Texture object.
constexpr std::uint32_t kTextureBorderWord = 0x28;
constexpr std::uint32_t kTextureLevelsWord = 0x2C;

// Common form of both record kinds. Entries are reused, so a reader has to overwrite every field,
// or a value of an earlier technique stays.
struct SamplerRecord {
  std::string name;
  std::uint32_t slot = 0;
  std::uint32_t texture = 0;
  float lod_bias = 0.0f;
  std::uint32_t mip = 0;
  std::uint32_t min = 0;
  std::uint32_t mag = 0;
};

std::uint32_t Field(const PostGuestMemory& memory, std::uint32_t base, std::uint32_t offset) {
  return ReadPostWord(memory, OffsetGuestAddress(base, offset));
}

// Into `name`, whose buffer is kept.
void ReadTerminatedName(const PostGuestMemory& memory, std::uint32_t address, std::string& name) {
  name.clear();
  std::uint32_t i = 0;
  while (i < kPostSamplerNameLimit) {
    const std::uint32_t at = OffsetGuestAddress(address, i);
    // The rest of the name's page in one read; a memory that refuses the
    // whole span is read byte by byte, as far as the name goes.
    const std::uint32_t span = std::min<std::uint32_t>(kPostSamplerNameLimit - i, 0x1000u - (at & 0xFFFu));
    // At address 0x1FF0 the first span is 16 bytes and the next up to 240, so no request crosses a
    // 4 KiB page.
    const std::uint8_t* bytes = nullptr;
    try {
      bytes = memory.Bytes(at, span);
    } catch (const std::exception&) {
      bytes = nullptr;
    }
    if (bytes == nullptr) {
      const std::uint8_t byte = *memory.Bytes(at, 1);
      if (byte == 0) return;
      name.push_back(static_cast<char>(byte));
      ++i;
      continue;
    }
    const auto* end = static_cast<const std::uint8_t*>(std::memchr(bytes, 0, span));
    if (end != nullptr) {
      name.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(end - bytes));
      return;
    }
    name.append(reinterpret_cast<const char*>(bytes), span);
    i += span;
  }
  throw std::runtime_error(fmt::format("post sampler record name at {:#x} is unterminated", address));
}

// The count is guest data and drives a loop, so it is bounded before use; 64 itself passes, which
// allows up to 128 records from the two arrays together.
std::uint32_t CheckedCount(std::uint32_t technique, std::uint32_t count) {
  if (count > kPostTechniqueRecordLimit) {
    throw std::runtime_error(fmt::format("post technique {:#x} has {} texture records", technique, count));
  }
  return count;
}

// Keeps the later slots[record.slot] inside the sixteen-entry table: 15 is the last slot accepted.
// Runs after the name is read because the message quotes it.
void CheckSlot(std::uint32_t technique, const SamplerRecord& record) {
  if (record.slot >= kPostSamplerSlots) {
    throw std::runtime_error(
        fmt::format("post technique {:#x} record {} uses sampler slot {}", technique, record.name, record.slot));
  }
}

// The technique's records written over `records`, whose names' buffers
// are kept.
void ReadTechniqueRecords(const PostGuestMemory& memory, std::uint32_t technique,
                          std::vector<SamplerRecord>& records) {
  std::size_t used = 0;
  // Hands out existing entries before growing the vector. A returned reference holds only until
  // the next call, which may reallocate.
  const auto next = [&]() -> SamplerRecord& {
    if (used == records.size()) records.emplace_back();
    return records[used++];
  };
  const std::uint32_t named = Field(memory, technique, kNamedArray);
  const std::uint32_t named_count = CheckedCount(technique, Field(memory, technique, kNamedCount));
  for (std::uint32_t i = 0; i < named_count; ++i) {
    const std::uint32_t record = OffsetGuestAddress(named, kNamedRecordSize * i);
    SamplerRecord& entry = next();
    ReadTerminatedName(memory, ReadPostWord(memory, record), entry.name);
    entry.texture = Field(memory, record, 0x04);
    entry.slot = Field(memory, record, 0x08);
    entry.lod_bias = std::bit_cast<float>(Field(memory, record, 0x0C));
    entry.mip = Field(memory, record, 0x10);
    entry.min = Field(memory, record, 0x14);
    entry.mag = Field(memory, record, 0x18);
    CheckSlot(technique, entry);
  }
  const std::uint32_t global = Field(memory, technique, kGlobalArray);
  const std::uint32_t global_count = CheckedCount(technique, Field(memory, technique, kGlobalCount));
  for (std::uint32_t i = 0; i < global_count; ++i) {
    const std::uint32_t record = OffsetGuestAddress(global, kGlobalRecordSize * i);
    const std::uint32_t node = ReadPostWord(memory, record);
    // Guards the unsigned subtraction below: node 0 would wrap to name address 0xFFFFFFE4.
    if (node < kGlobalNodeName) throw std::runtime_error("invalid post global texture node");
    SamplerRecord& entry = next();
    entry.name = ReadGuestString(memory, node - kGlobalNodeName);
    entry.slot = Field(memory, record, 0x04);
    entry.texture = Field(memory, node, kGlobalNodeTexture);
    entry.lod_bias = std::bit_cast<float>(Field(memory, node, kGlobalNodeSampler));
    entry.mip = Field(memory, node, kGlobalNodeSampler + 4);
    entry.min = Field(memory, node, kGlobalNodeSampler + 8);
    entry.mag = Field(memory, node, kGlobalNodeSampler + 12);
    CheckSlot(technique, entry);
  }
  records.resize(used);
}

// The records of the techniques one call has read, kept per thread between
// calls (cleared, not freed), so a plan resolved every frame reads into the
// same buffers.
struct TechniqueRecords {
  std::uint32_t technique = 0;
  std::vector<SamplerRecord> records;
};
struct SamplerScratch {
  std::vector<TechniqueRecords> read;
};

SamplerScratch& ThisThreadSamplerScratch() {
  static kuv::thread::ThreadSlot<SamplerScratch> scratch;
  return scratch.Get();
}

}  // namespace

std::array<PostSamplerSlot, kPostSamplerSlots> InitPostSamplerBase() {
  std::array<PostSamplerSlot, kPostSamplerSlots> slots{};
  for (std::uint32_t s = 0; s < kPostSamplerSlots; ++s) {
    PostSamplerSlot& slot = slots[s];
    if (s < 4) {
      // Address mode 2 in x and y, mag and min filter 1, mip filter 2,
      // volume filters 1.
      slot.w0 = 0x00004800;
      slot.w1 = 0x01280000;
      slot.w2 = 0x00000003;
    } else {
      slot.w1 = 0x01000000;
    }
    slot.max_mip = 13;
  }
  return slots;
}

// Example: 0.5 gives 16, so 0x10000; -1.5 gives -48, whose low ten bits are 0x3D0, so 0x3D0000.
// The range checks come before the cast because converting a double outside the 64-bit range is
// undefined in C++.
std::uint32_t PostLodBiasField(float lod_bias) {
  const double scaled = static_cast<double>(lod_bias) * 32.0;
  constexpr double kTwo63 = 9223372036854775808.0;
  // The guest's conversion: NaN, -2^63 and below, and 2^63 itself give 0;
  // above 2^63 the field saturates.
  if (std::isnan(scaled) || scaled <= -kTwo63 || scaled == kTwo63) return 0;
  if (scaled > kTwo63) return 0x3FF000;
  const auto whole = static_cast<std::int64_t>(scaled);
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(whole) & 0x3FF) << 12;
}

void ApplyPostSamplerRecord(const PostGuestMemory& memory, PostSamplerSlot& slot, std::uint32_t texture,
                            float lod_bias, std::uint32_t mip, std::uint32_t min, std::uint32_t mag) {
  // With no texture, the border bit and mip range left by the slot's earlier record stay in force.
  if (texture != 0) {
    const std::uint32_t border = Field(memory, texture, kTextureBorderWord) & 0x80000000u;
    const std::uint32_t levels = Field(memory, texture, kTextureLevelsWord) & 0xFFFFu;
    const std::uint32_t tmin = (levels >> 2) & 0xF;
    const std::uint32_t tmax = (levels >> 6) & 0xF;
    slot.w1 = (slot.w1 & 0x7FF80000u) | border;
    // Mip range in bits 2..5 and 6..9, narrowed by the slot's limits: a levels word of 0x0240 has
    // minimum 0 and maximum 9, and with a slot maximum of 13 the 9 stays; a maximum of 15 would
    // become 13.
    slot.w2 = (slot.w2 & 0xFFFFFC03u) | ((std::max<std::uint32_t>(tmin, slot.min_mip) & 0xF) << 2) |
              (std::min<std::uint32_t>(tmax, slot.max_mip) << 6);
  }
  const std::uint32_t lod = PostLodBiasField(lod_bias);
  // Filter value 4 sets bit 2, which is folded into bit 0, so in the two-bit fields 4 reads as 1;
  // bit 2 itself is stored separately in w2.
  const std::uint32_t mag_bits = mag | (mag >> 2);
  const std::uint32_t min_bits = min | (min >> 2);
  const std::uint32_t aniso_on = ((mag >> 2) & 1) | (min >> 2);
  // The subtraction turns 1 into an all-ones mask and 0 into zero, so the slot's anisotropy counts
  // only if min or mag has bit 2 set.
  const std::uint32_t aniso = slot.max_anisotropy & (0u - aniso_on);
  const std::uint32_t minx = min_bits | (aniso << 4);
  // Replaces bits 19..27. Mag 1, min 1 and mip 2 give 0x80000, 0x200000 and 0x1000000, together
  // the 0x01280000 of the first base slots.
  slot.w1 = (slot.w1 & 0xF007FFFFu) | ((minx & 0x73) << 21) | ((mip & 3) << 23) | ((mag_bits & 3) << 19);
  const std::uint32_t o = slot.volume_filter_override;
  // A choice without a branch: an override below 4 yields the low bits of min and mag, so min 1
  // and mag 1 give 3; an override of 4 to 7 yields its own low two bits.
  const std::uint32_t vol = ((((minx << 1) | (mag_bits & 1)) & ((o >> 2) - 1)) + ((0u - (o >> 2)) & o)) & 3;
  slot.w2 = (slot.w2 & 0xFFC003FCu) | ((min & 4) << 9) | ((mag & 4) << 8) | lod | vol;
}

void ResolvePostTechniqueSamplers(NativePostPlan& plan, const PostGuestMemory& memory) {
  auto slots = InitPostSamplerBase();
  // Passes share techniques: each technique's records are read once.
  std::vector<TechniqueRecords>& read = ThisThreadSamplerScratch().read;
  // Entries before this count belong to this call; those after it are leftovers of earlier calls,
  // kept for their buffers, and must not be matched.
  std::size_t techniques = 0;
  for (NativePostPass& pass : plan.passes) {
    const auto end = read.begin() + static_cast<std::ptrdiff_t>(techniques);
    auto known = std::find_if(read.begin(), end, [&](const TechniqueRecords& entry) {
      return entry.technique == pass.technique;
    });
    if (known == end) {
      if (techniques == read.size()) read.emplace_back();
      TechniqueRecords& entry = read[techniques];
      // Counted only once read whole: a failed read is not found again.
      ReadTechniqueRecords(memory, pass.technique, entry.records);
      entry.technique = pass.technique;
      ++techniques;
      // Looked up anew, since emplace_back may have moved the entries and invalidated `known`.
      known = read.begin() + static_cast<std::ptrdiff_t>(techniques - 1);
    }
    std::size_t used = 0;
    for (const SamplerRecord& record : known->records) {
      std::uint32_t texture = record.texture;
      float lod_bias = record.lod_bias;
      std::uint32_t mip = record.mip;
      std::uint32_t min = record.min;
      std::uint32_t mag = record.mag;
      const auto bound = std::find_if(pass.textures.begin(), pass.textures.end(),
                                      [&](const NativePostTexture& t) { return t.name == record.name; });
      // The first texture of that name wins, while the loop below has no break, so there the last
      // matching sampler wins.
      if (bound != pass.textures.end()) texture = bound->texture;
      for (const NativePostSampler& sampler : pass.samplers) {
        if (sampler.name != record.name) continue;
        lod_bias = sampler.lod_bias;
        mip = sampler.mip_filter;
        min = sampler.min_filter;
        mag = sampler.mag_filter;
      }
      ApplyPostSamplerRecord(memory, slots[record.slot], texture, lod_bias, mip, min, mag);
      if (used == pass.technique_samplers.size()) pass.technique_samplers.emplace_back();
      NativePostTechniqueSampler& sampler = pass.technique_samplers[used++];
      sampler.name.assign(record.name);
      sampler.slot = record.slot;
      sampler.key = {};
    }
    pass.technique_samplers.resize(used);
    // A second loop, because several records may share a slot: if two name slot 3, both get the
    // key of its state after the later one.
    for (NativePostTechniqueSampler& sampler : pass.technique_samplers) {
      const PostSamplerSlot& slot = slots[sampler.slot];
      GuestSamplerKey key = {slot.w0, slot.w1, slot.w2, slot.w3};
      sampler.key = MaskGuestSamplerKey(key);
    }
  }
}

}  // namespace qel::native
