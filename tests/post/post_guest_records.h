/*
 * Keeps committed byte ranges and pokes guest records into them, so that the readers under test
 * find linked structures at fixed addresses. Data flows one way: a test commits the ranges, the
 * builders write through the poke methods, and the readers fetch the same bytes through Bytes. The
 * commits must come first, since a poke below every range throws. Records refer to one another
 * through the address constants, so a block that moves or grows must still end before the next one
 * starts.
 */
#pragma once

// A sparse guest memory for the post readers (a fake PostGuestMemory over a
// few committed ranges) and builders of the guest's post state: the shared
// effect pool's map, the screen owner, the post owner with its targets and
// techniques, and the constants the sampler base relies on. The builders
// write into any memory with the fake's U32, U8, F32 and Text.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "guest_records_render_registry.h"
#include "native_graphics/post/native_post_inputs.h"

namespace qel::native::test {

class FakePostMemory final : public PostGuestMemory {
 public:
  // Committing the same base again replaces that range with zeros and frees the old bytes, so
  // pointers taken from Bytes earlier become dangling.
  void Commit(std::uint32_t base, std::uint32_t size) { ranges_[base] = std::vector<std::uint8_t>(size, 0); }
  const std::uint8_t* Bytes(std::uint32_t address, std::uint64_t length) const override {
    // Refused reads count too, because this runs before the range checks.
    ++reads;
    // upper_bound finds the first range starting after the address, so one step back gives the
    // last range starting at or below it. Adjacent ranges are not joined: a read that crosses from
    // one into the next is refused.
    auto it = ranges_.upper_bound(address);
    if (it == ranges_.begin()) throw std::runtime_error("unreadable guest shader memory");
    --it;
    const std::uint64_t offset = std::uint64_t{address} - it->first;
    // The sum is 64-bit so that it does not wrap at 4 GiB. In the 0x40000-byte arena, offset
    // 0x3FFFC with length 4 ends exactly at the limit and passes, while length 5 throws.
    if (offset + length > it->second.size()) throw std::runtime_error("unreadable guest shader memory");
    return it->second.data() + offset;
  }
  // The poker spans the whole range and is given its base, so callers pass guest addresses rather
  // than offsets.
  demo::GuestPoker Poker(std::uint32_t address) {
    auto it = ranges_.upper_bound(address);
    if (it == ranges_.begin()) throw std::out_of_range("no range");
    --it;
    return demo::GuestPoker(std::span<std::uint8_t>(it->second), it->first);
  }
  void U32(std::uint32_t address, std::uint32_t value) { Poker(address).U32(address, value); }
  void U8(std::uint32_t address, std::uint8_t value) { Poker(address).U8(address, value); }
  void F32(std::uint32_t address, float value) { Poker(address).F32(address, value); }
  void Text(std::uint32_t address, const std::string& text) {
    // No terminator is written; WriteTechnique adds its own.
    for (std::size_t i = 0; i < text.size(); ++i) U8(address + static_cast<std::uint32_t>(i), text[i]);
  }

  // Mutable because Bytes is const and still has to count.
  mutable std::uint64_t reads = 0;

 private:
  std::map<std::uint32_t, std::vector<std::uint8_t>> ranges_;
};

// Guest layout of the fixture's post state.
constexpr std::uint32_t kArena = 0x40000000;
constexpr std::uint32_t kArenaSize = 0x40000;
constexpr std::uint32_t kPool = kArena;
constexpr std::uint32_t kPoolHead = kArena + 0x40;
// The 0x7000 bytes up to kPoolValues hold 448 nodes.
constexpr std::uint32_t kPoolNodes = kArena + 0x1000;
constexpr std::uint32_t kPoolNodeSize = 0x40;
constexpr std::uint32_t kPoolValues = kArena + 0x8000;
// Spilled names take 0x50 bytes per node index, so the 0x2000 bytes up to kScreen serve indexes 0
// to 101.
constexpr std::uint32_t kPoolStrings = kArena + 0xA000;
constexpr std::uint32_t kScreen = kArena + 0xC000;
constexpr std::uint32_t kOwner = kArena + 0xD000;
constexpr std::uint32_t kSecondArray = kArena + 0xE000;
constexpr std::uint32_t kTechniques = kArena + 0x10000;
constexpr std::uint32_t kTechniqueSize = 0x1000;
constexpr std::uint32_t kTextures = kArena + 0x20000;
constexpr std::uint32_t kSceneTexture = kTextures;
constexpr std::uint32_t kTextureSize = 0x100;

// The guest's string object at `address`; long strings put their characters
// at `spill`.
template <class Memory>
inline void WriteGuestString(Memory& memory, std::uint32_t address, const std::string& text,
                             std::uint32_t spill, std::uint32_t capacity = 0) {
  const auto size = static_cast<std::uint32_t>(text.size());
  // Capacity 0 asks for a default: "g_BloomScale" (12 characters) gets 15 and stays inline,
  // "g_PostEffect_ToneMap" (20) gets 20 and spills.
  if (capacity == 0) capacity = size < 16 ? 15 : size;
  memory.U32(address + 0x14, size);
  memory.U32(address + 0x18, capacity);
  // Capacity, not size, decides where the characters go. The inline area is the 16 bytes from
  // +0x04 to the size word at +0x14, so an explicit capacity below 16 needs text that fits there.
  if (capacity < 16) {
    memory.Text(address + 4, text);
  } else {
    memory.U32(address + 4, spill);
    memory.Text(spill, text);
  }
}

// One parameter to register. Clearing has_value leaves a null value pointer in the node, and count
// is stored as given, so a test can break either one alone.
struct PoolEntry {
  std::string name;
  std::array<float, 4> value{};
  std::uint32_t count = 1;
  bool has_value = true;
};

// An ordered map as the guest lays it out: a head sentinel whose +0x04 is
// the root, nodes whose children point back at the head where they end.
template <class Memory>
class BasicPoolMapBuilder {
 public:
  explicit BasicPoolMapBuilder(Memory& memory) : memory_(memory) {}

  // A balanced tree over the entries, sorted by name.
  void Balanced(std::vector<PoolEntry> entries) {
    // The vector is a copy, so the caller's entries keep their order and can still be changed by
    // index. Plain string order puts a prefix before the longer name.
    std::sort(entries.begin(), entries.end(), [](const PoolEntry& a, const PoolEntry& b) { return a.name < b.name; });
    Begin();
    memory_.U32(kPoolHead + 4, Build(entries, 0, entries.size()));
  }
  // Each node the right child of the one before: the search for the last
  // name walks every node.
  void RightChain(const std::vector<PoolEntry>& entries) {
    // The entries must already ascend by name, since nothing is sorted here and every node hangs
    // to the right of the one before.
    Begin();
    std::uint32_t parent = 0;
    for (const PoolEntry& entry : entries) {
      const std::uint32_t node = Node(entry);
      if (parent == 0) {
        memory_.U32(kPoolHead + 4, node);
      } else {
        memory_.U32(parent + 8, node);
      }
      parent = node;
    }
    // With no entries the root is the head itself, the same ending that Build gives an empty
    // range.
    if (parent == 0) memory_.U32(kPoolHead + 4, kPoolHead);
  }

 private:
  void Begin() {
    // Restarting at index 0 lets a second build overwrite the first; leftover nodes beyond the new
    // count are no longer linked.
    next_ = 0;
    memory_.U32(kSharedEffectPoolWord, kPool);
    memory_.U32(kPool + 4, kPoolHead);
    // This byte is 1 on the head and 0 on real nodes, which tells the end of a branch from an
    // entry.
    memory_.U8(kPoolHead + 0x3D, 1);
    memory_.U32(kPoolHead + 0, kPoolHead);
    memory_.U32(kPoolHead + 8, kPoolHead);
  }
  std::uint32_t Node(const PoolEntry& entry) {
    // One index places the node, its value and its spilled name: index 2 gives 0x40001080,
    // 0x40008020 and 0x4000A0A0.
    const std::uint32_t index = next_++;
    const std::uint32_t node = kPoolNodes + kPoolNodeSize * index;
    // Both children start at the head, so a leaf is complete as it stands and callers overwrite
    // only the links they need.
    memory_.U32(node + 0, kPoolHead);
    memory_.U32(node + 8, kPoolHead);
    WriteGuestString(memory_, node + 0x0C, entry.name, kPoolStrings + 0x50 * index);
    const std::uint32_t value = kPoolValues + 0x10 * index;
    for (std::uint32_t c = 0; c < 4; ++c) memory_.F32(value + 4 * c, entry.value[c]);
    memory_.U32(node + 0x28, entry.has_value ? value : 0);
    memory_.U32(node + 0x30, entry.count);
    memory_.U8(node + 0x3D, 0);
    return node;
  }
  // Builds the half-open range [begin, end) around its middle entry and returns the subtree's
  // root. Six entries put sorted entry 3 at the root, with 1 and 5 below it. A node takes its
  // index before its children do, so the root is node 0.
  std::uint32_t Build(const std::vector<PoolEntry>& entries, std::size_t begin, std::size_t end) {
    if (begin == end) return kPoolHead;
    const std::size_t middle = begin + (end - begin) / 2;
    const std::uint32_t node = Node(entries[middle]);
    memory_.U32(node + 0, Build(entries, begin, middle));
    memory_.U32(node + 8, Build(entries, middle + 1, end));
    return node;
  }

  Memory& memory_;
  std::uint32_t next_ = 0;
};
using PoolMapBuilder = BasicPoolMapBuilder<FakePostMemory>;

// Tests change these entries by position (0 middle gray, 1 luminance white, 2 tone map, 3
// luminance vector), so the order matters even though Balanced sorts its copy.
inline std::vector<PoolEntry> ToneEntries() {
  return {{"g_PostEffect_MiddleGray", {0.18f, 0.0f, 0.0f, 0.0f}},
          {"g_PostEffect_LuminanceWhite", {1.5f, 0.0f, 0.0f, 0.0f}},
          {"g_PostEffect_ToneMap", {0.8f, 0.25f, 0.0f, 0.0f}},
          {"g_PostEffect_LuminanceVector", {0.299f, 0.587f, 0.114f, 0.0f}},
          {"g_BloomScale", {2.0f, 0.0f, 0.0f, 0.0f}},
          {"g_AmbientColour", {0.1f, 0.2f, 0.3f, 1.0f}}};
}

// The extra 1 keeps slot 0 for kSceneTexture, so TextureOf(0) is 0x40020100.
inline std::uint32_t TextureOf(std::uint32_t index) { return kTextures + kTextureSize * (index + 1); }

template <class Memory>
inline void WriteTargetRecord(Memory& memory, std::uint32_t address, std::uint32_t texture, std::int32_t width,
                              std::int32_t height) {
  memory.U32(address + 0x04, texture);
  memory.U32(address + 0x18, static_cast<std::uint32_t>(width));
  memory.U32(address + 0x1C, static_cast<std::uint32_t>(height));
  // The texel steps are reciprocals of the extent, so width and height must not be zero.
  memory.F32(address + 0x20, 1.0f / static_cast<float>(width));
  memory.F32(address + 0x24, 1.0f / static_cast<float>(height));
}

// The screen owner and a post owner for a 1280x720 screen, with `second`
// luminance levels, each technique its own record.
template <class Memory>
inline void WritePostOwner(Memory& memory, std::uint32_t second = 5, std::uint32_t width = 1280,
                           std::uint32_t height = 720) {
  memory.U32(kPostScreenOwnerWord, kScreen);
  memory.U32(kScreen + 0x54, width);
  memory.U32(kScreen + 0x58, height);
  memory.U32(kScreen + 0x68, kSceneTexture);
  // Halving rounds down: 1280x720 gives 640x360, 320x180, 160x90, 80x45 and 40x22. The clamp to 1
  // keeps the reciprocals finite for tiny screens.
  std::int32_t w = static_cast<std::int32_t>(width) / 2;
  std::int32_t h = static_cast<std::int32_t>(height) / 2;
  for (std::uint32_t i = 0; i < 5; ++i) {
    WriteTargetRecord(memory, kOwner + 0xBC + 0x34 * i, TextureOf(i), std::max(w, 1), std::max(h, 1));
    w /= 2;
    h /= 2;
  }
  // The sides run 64, 16, 4, 1, and from then on 0 clamped to 1.
  std::int32_t side = 64;
  for (std::uint32_t i = 0; i < second; ++i) {
    WriteTargetRecord(memory, kSecondArray + 0x34 * i, TextureOf(10 + i), std::max(side, 1), std::max(side, 1));
    side /= 4;
  }
  memory.U32(kOwner + 0x228, kSecondArray);
  memory.U32(kOwner + 0x230, second);
  // The five targets from +0xBC end at +0x1C0, where these two follow, and the second array's
  // pointer comes right after them at +0x228.
  WriteTargetRecord(memory, kOwner + 0x1F4, TextureOf(5), 80, 45);
  WriteTargetRecord(memory, kOwner + 0x1C0, TextureOf(6), 80, 45);
  // Five pointers lie 0x1C apart and the sixth sits alone at +0x244. Distinct blocks let a test
  // notice swapped techniques.
  for (std::uint32_t k = 0; k < 5; ++k) memory.U32(kOwner + 0x40 + 0x1C * k, kTechniques + kTechniqueSize * k);
  memory.U32(kOwner + 0x244, kTechniques + kTechniqueSize * 5);
}

// The guest constants CheckPostGuestAssumptions expects.
template <class Memory>
inline void WritePostAssumptions(Memory& memory) {
  const std::pair<std::uint32_t, std::uint32_t> rows[] = {{6, 2}, {9, 1}, {13, 13}};
  // Every word is rewritten, so calling this again undoes a test's change. The nonzero rows must
  // be written after this loop, which would otherwise clear them.
  for (std::uint32_t r = 0; r < 15; ++r) memory.U32(0x825529B0 + 12 * r, r == 7 ? 0xDEAD : 0);
  for (const auto& [row, value] : rows) memory.U32(0x825529B0 + 12 * row, value);
  memory.U32(0x8200960C, 0);
  // Each group holds four pairs of group number and offset, 8 bytes a pair. Entry 9 in the flat
  // list is group 2, pair 1, with offset 16.
  const std::uint32_t offsets[4] = {20, 16, 0, 4};
  for (std::uint32_t g = 0; g < 4; ++g) {
    for (std::uint32_t e = 0; e < 4; ++e) {
      memory.U32(0x82017670 + 0x20 * g + 8 * e, g);
      memory.U32(0x82017670 + 0x20 * g + 8 * e + 4, offsets[e]);
    }
  }
}

struct TechniqueRecord {
  std::string name;
  std::uint32_t slot = 0;
  std::uint32_t texture = 0;
  float lod_bias = 0.0f;
  std::uint32_t mip = 0;
  std::uint32_t min = 0;
  std::uint32_t mag = 0;
};

// A technique record at `technique` (one kTechniqueSize block): its named
// samplers, then its global texture samplers.
template <class Memory>
inline void WriteTechnique(Memory& memory, std::uint32_t technique, const std::vector<TechniqueRecord>& named,
                           const std::vector<TechniqueRecord>& global = {}) {
  // The block has room for 18 named records, 32 names of up to 31 characters, and 16 global nodes,
  // of which the first 8 have a 0x40-byte spill slot.
  const std::uint32_t named_array = technique + 0x100;
  const std::uint32_t names = technique + 0x400;
  const std::uint32_t global_array = technique + 0x300;
  const std::uint32_t nodes = technique + 0x800;
  // An empty list gets a null pointer and a zero count, which also clears what an earlier call
  // left.
  memory.U32(technique + 0x48, named.empty() ? 0 : named_array);
  memory.U32(technique + 0x50, static_cast<std::uint32_t>(named.size()));
  memory.U32(technique + 0x54, global.empty() ? 0 : global_array);
  memory.U32(technique + 0x5C, static_cast<std::uint32_t>(global.size()));
  for (std::uint32_t i = 0; i < named.size(); ++i) {
    const TechniqueRecord& r = named[i];
    const std::uint32_t record = named_array + 0x1C * i;
    const std::uint32_t name = names + 0x20 * i;
    memory.Text(name, r.name);
    // The explicit zero ends a short name written over a longer one.
    memory.U8(name + static_cast<std::uint32_t>(r.name.size()), 0);
    memory.U32(record + 0x00, name);
    memory.U32(record + 0x04, r.texture);
    memory.U32(record + 0x08, r.slot);
    memory.F32(record + 0x0C, r.lod_bias);
    memory.U32(record + 0x10, r.mip);
    memory.U32(record + 0x14, r.min);
    memory.U32(record + 0x18, r.mag);
  }
  for (std::uint32_t i = 0; i < global.size(); ++i) {
    const TechniqueRecord& r = global[i];
    // The array points 0x1C bytes into the entry, just past the name string, so the name is
    // reached at a negative offset. The slot is kept in the array pair, not in the node.
    const std::uint32_t node = nodes + 0x60 * i + 0x1C;
    WriteGuestString(memory, node - 0x1C, r.name, nodes + 0x600 + 0x40 * i);
    memory.U32(node + 0x1C, r.texture);
    memory.F32(node + 0x20, r.lod_bias);
    memory.U32(node + 0x24, r.mip);
    memory.U32(node + 0x28, r.min);
    memory.U32(node + 0x2C, r.mag);
    memory.U32(global_array + 8 * i, node);
    memory.U32(global_array + 8 * i + 4, r.slot);
  }
}

// A guest texture object's border bit and mip levels.
template <class Memory>
inline void WriteTextureLevels(Memory& memory, std::uint32_t texture, bool border, std::uint32_t min_level,
                               std::uint32_t max_level) {
  memory.U32(texture + 0x28, border ? 0x80000000u : 0);
  // The minimum level starts at bit 2 and the maximum at bit 6, so a minimum of 16 or more would
  // run into the maximum. Levels 1 and 3 give 0xABCD00C4; the set upper half means a reader has to
  // mask.
  memory.U32(texture + 0x2C, 0xABCD0000u | (min_level << 2) | (max_level << 6));
}

}  // namespace qel::native::test
