/*
 * Parses an effect container from bytes into an Effect, then checks that its passes and entries
 * agree. Tables are range-checked before their counts are used to reserve memory or to loop. All
 * strings go through one StringReader, so their combined size is bounded for the whole parse. The
 * cross-check comes last because it needs every entry and pass in place.
 */
#include "native_graphics/shaders/native_effect_container.h"

#include <set>
#include <stdexcept>
#include <string_view>
#include <tuple>

#include "native_graphics/shaders/native_shader_asset.h"
#include "native_graphics/shaders/native_shader_asset_reader.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kMagic = 0x4C535844;  // "DXSL"
constexpr std::uint64_t kHeaderBytes = 24;
constexpr std::uint64_t kEntryBytes = 12;
constexpr std::uint64_t kPassBytes = 12;
constexpr std::uint64_t kItemBytes = 28;
constexpr std::uint64_t kStateBytes = 8;
// Many records may name one long string; the copies are bounded so that a
// small hostile file cannot ask for gigabytes.
constexpr std::uint64_t kStringBudget = 2 * kShaderAssetSizeLimit;

// Create one per parse: the running total is what enforces the budget. A string named by ten
// records counts ten times, since each use makes a copy. The total is tested after the copy, so it
// can overshoot by one string before the throw.
class StringReader final {
 public:
  explicit StringReader(const ShaderAssetReader& reader) : reader_(reader) {}
  std::string operator()(std::uint64_t position) {
    std::string text = reader_.String(position);
    used_ += text.size();
    if (used_ > kStringBudget) throw std::runtime_error("effect exceeds size limit");
    return text;
  }

 private:
  const ShaderAssetReader& reader_;
  std::uint64_t used_ = 0;
};

// Lookups by (stage, name, profile): a hostile file may pair many items
// with many entries.
using EntryKey = std::tuple<std::uint8_t, std::string_view, std::string_view>;

}  // namespace

Effect ParseShaderEffect(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kShaderAssetSizeLimit) throw std::runtime_error("effect exceeds size limit");
  // The header words are read at fixed positions up to byte 23, so a shorter input is refused
  // here.
  if (bytes.size() < kHeaderBytes) throw std::runtime_error("truncated shader asset");
  const ShaderAssetReader reader(bytes, ShaderAssetReader::ByteOrder::kLittle);
  if (reader.Word(0) != kMagic) throw std::runtime_error("missing DXSL signature");
  StringReader string(reader);

  Effect effect;
  effect.hlsl = string(reader.Offset(0, 4));
  if (effect.hlsl.empty()) throw std::runtime_error("empty HLSL source");

  const std::uint64_t entry_count = reader.Word(16);
  const std::uint64_t entry_table = reader.Offset(0, 20);
  // The count comes from the file; checking it against the input first keeps reserve from being
  // asked for more than the file could hold.
  reader.CheckArray(entry_table, entry_count, kEntryBytes);
  effect.entries.reserve(static_cast<std::size_t>(entry_count));
  for (std::uint64_t i = 0; i < entry_count; ++i) {
    const std::uint64_t record = entry_table + i * kEntryBytes;
    const std::uint32_t stage = reader.Word(record);
    // Checked before the narrowing cast, which would otherwise turn 256 into stage 0.
    if (stage > 1) throw std::runtime_error("unknown shader stage");
    GuestShaderEntry entry;
    entry.stage = static_cast<std::uint8_t>(stage);
    entry.name = string(reader.Offset(record, 4));
    entry.profile = string(reader.Offset(record, 8));
    effect.entries.push_back(std::move(entry));
  }

  const std::uint64_t pass_count = reader.Word(8);
  const std::uint64_t pass_table = reader.Offset(0, 12);
  reader.CheckArray(pass_table, pass_count, kPassBytes);
  effect.passes.reserve(static_cast<std::size_t>(pass_count));
  for (std::uint64_t p = 0; p < pass_count; ++p) {
    const std::uint64_t record = pass_table + p * kPassBytes;
    GuestShaderPass pass;
    pass.name = string(reader.Offset(record, 0));
    const std::uint64_t item_count = reader.Word(record + 4);
    std::uint64_t item = reader.Offset(record, 8);
    // Covers only the fixed 28 bytes of each item. Items also carry states, so the loop checks
    // again at each item's real position.
    reader.CheckArray(item, item_count, kItemBytes);
    for (std::uint64_t i = 0; i < item_count; ++i) {
      // The first comparison guards the second, whose unsigned subtraction would wrap if item lay
      // past the end.
      if (item > reader.size() || reader.size() - item < kItemBytes) throw std::runtime_error("truncated shader asset");
      const std::uint64_t state_count = reader.Word(item + 4);
      const std::uint64_t pairs = reader.Offset(item, 8);
      reader.CheckArray(pairs, state_count, kStateBytes);
      GuestShaderPassItem entry;
      entry.vertex_entry = string(reader.Offset(item, 12));
      entry.vertex_profile = string(reader.Offset(item, 16));
      entry.pixel_entry = string(reader.Offset(item, 20));
      entry.pixel_profile = string(reader.Offset(item, 24));
      entry.states.reserve(static_cast<std::size_t>(state_count));
      for (std::uint64_t s = 0; s < state_count; ++s) {
        entry.states.emplace_back(reader.Word(pairs + s * kStateBytes), reader.Word(pairs + s * kStateBytes + 4));
      }
      // The pairs were read through their own offset, but the step to the next item skips the same
      // number of bytes directly behind this one, so that range must fit as well.
      reader.CheckArray(item + kItemBytes, state_count, kStateBytes);
      pass.items.push_back(std::move(entry));
      // Items vary in length: one with 3 states takes 28 + 3 * 8 = 52 bytes.
      item += kItemBytes + state_count * kStateBytes;
    }
    effect.passes.push_back(std::move(pass));
  }

  // The keys view strings owned by effect.entries, so the entries must not change while this set
  // is in use. Duplicate entries collapse into one key.
  std::set<EntryKey> declared;
  for (const GuestShaderEntry& entry : effect.entries) declared.emplace(entry.stage, entry.name, entry.profile);
  for (const GuestShaderPass& pass : effect.passes) {
    for (const GuestShaderPassItem& item : pass.items) {
      // Each item needs both a vertex and a pixel entry, matched by name and profile together; the
      // same name under another profile is not enough.
      if (!declared.contains(EntryKey{0, item.vertex_entry, item.vertex_profile}) ||
          !declared.contains(EntryKey{1, item.pixel_entry, item.pixel_profile})) {
        throw std::runtime_error("pass refers to an undeclared shader entry");
      }
    }
  }
  return effect;
}

}  // namespace qel::native
