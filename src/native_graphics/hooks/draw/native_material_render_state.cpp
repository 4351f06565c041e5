#include "native_graphics/hooks/draw/native_material_render_state.h"

#include <stdexcept>
#include <string>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/draw/native_activation_device.h"

namespace qel::native {
namespace {

// Device offset of each field; F16 and F20 are derived from the byte at
// +0x285F and the word at +0x2D40.
constexpr std::array<std::uint32_t, kStateFieldCount> kFieldOffsets = {
    0x28B8, 0x28B4, 0x28C8, 0x28BC, 0x285F, 0x2D40, 0x2D38, 0x2D3C, 0x2860, 0x2864, 0x2868, 0x286C, 0x2D44,
    0x2D48, 0x2D4C, 0x2D50, 0x2F88, 0x2F8C, 0x2F90, 0x2F94, 0x285C, 0x2D54, 0x2D58, 0x2F98, 0x2884, 0x2D40};

struct Write {
  std::uint32_t offset;
  std::uint32_t field;
};

enum class Condition : std::uint8_t { kAlways, kF28Bit31, kF28Bits31And30 };

struct Row {
  std::uint32_t offset;
  std::uint32_t producer;
  std::array<Write, 4> writes;
  std::uint32_t write_count;
  // The four blend-control words that follow the row's own writes.
  bool four_f0;
  Condition condition;
  bool mask_b;  // dirty mask B instead of A
  std::uint64_t mask;
};

constexpr std::uint64_t kDepthDirty = 0x0002000000000800ull;
constexpr std::uint64_t kAlphaDirty = 0x0004000000000200ull;

constexpr Row W1(std::uint32_t offset, std::uint32_t producer, std::uint32_t device_offset, std::uint32_t field,
                 std::uint64_t mask, bool mask_b = false) {
  return {offset, producer, {{{device_offset, field}}}, 1, false, Condition::kAlways, mask_b, mask};
}
constexpr Row W2(std::uint32_t offset, std::uint32_t producer, Write first, Write second, std::uint64_t mask,
                 bool mask_b = false) {
  return {offset, producer, {{first, second}}, 2, false, Condition::kAlways, mask_b, mask};
}
constexpr Row Blend(std::uint32_t offset, std::uint32_t producer) {
  return {offset,
          producer,
          {{{0x2860, kStateF32}, {0x2864, kStateF32 + 1}, {0x2868, kStateF32 + 2}, {0x286C, kStateF32 + 3}}},
          4,
          false,
          Condition::kAlways,
          true,
          0x3C000};
}
constexpr Row BlendControl(std::uint32_t offset, std::uint32_t producer) {
  return {offset, producer, {{{0x2D3C, kStateF28}}}, 1, true, Condition::kAlways, false, 0x407};
}
constexpr Row BlendMode(std::uint32_t offset, std::uint32_t producer, Condition condition) {
  return {offset, producer, {{{0x2D38, kStateF24}}}, 1, true, condition, false, 0x407};
}
constexpr Row Scissor(std::uint32_t offset, std::uint32_t producer) {
  return {offset, producer, {}, 0, false, Condition::kAlways, false, 0};
}

constexpr Row kRows[] = {
    W2(40, 0x82135530, {0x2D54, kStateF84}, {0x28B4, kStateF4}, kDepthDirty),
    W1(44, 0x821355A8, 0x28B4, kStateF4, kDepthDirty),
    W1(48, 0x82135578, 0x28B4, kStateF4, 0x800),
    W1(52, 0x82134EE8, 0x28C8, kStateF8, 0x40),
    W1(56, 0x82134EB8, 0x28C8, kStateF8, 0x40),
    BlendControl(60, 0x82134F58),
    BlendControl(64, 0x821352E8),
    Blend(68, 0x82135418),
    BlendMode(72, 0x82135078, Condition::kF28Bit31),
    BlendMode(76, 0x82135108, Condition::kF28Bit31),
    BlendMode(80, 0x82134FE8, Condition::kF28Bit31),
    BlendMode(84, 0x82135208, Condition::kF28Bits31And30),
    BlendMode(88, 0x82135278, Condition::kF28Bits31And30),
    BlendMode(92, 0x82135198, Condition::kF28Bits31And30),
    W1(96, 0x82134F18, 0x28BC, kStateF12, kAlphaDirty),
    W1(100, 0x82135380, 0x2884, kStateF96, 0x100, true),
    W1(104, 0x821353E8, 0x28BC, kStateF12, 0x200),
    W2(108, 0x821355E8, {0x2D58, kStateF88}, {0x28B4, kStateF4}, kDepthDirty),
    W1(112, 0x82135630, 0x28B4, kStateF4, kDepthDirty),
    W1(116, 0x821356A0, 0x28B4, kStateF4, kDepthDirty),
    W1(120, 0x821356E0, 0x28B4, kStateF4, kDepthDirty),
    W1(124, 0x82135720, 0x28B4, kStateF4, 0x800),
    W1(128, 0x82135670, 0x28B4, kStateF4, 0x800),
    W1(144, 0x82135780, 0x28B4, kStateF4, kDepthDirty),
    W1(148, 0x821357C0, 0x28B4, kStateF4, kDepthDirty),
    W1(152, 0x82135800, 0x28B4, kStateF4, 0x800),
    W1(156, 0x82135750, 0x28B4, kStateF4, 0x800),
    W1(192, 0x82135AB8, 0x28C8, kStateF8, 0x40),
    Scissor(200, 0x82137978),
    W2(212, 0x82135B08, {0x2D44, kStateF48}, {0x285C, kStateF80}, 0x40000, true),
    W2(216, 0x82135B40, {0x2D48, kStateF48 + 1}, {0x285C, kStateF80}, 0x40000, true),
    W2(220, 0x82135B78, {0x2D4C, kStateF48 + 2}, {0x285C, kStateF80}, 0x40000, true),
    W2(224, 0x82135BB0, {0x2D50, kStateF48 + 3}, {0x285C, kStateF80}, 0x40000, true),
    W1(328, 0x82136478, 0x28C8, kStateF8, 0x40),
    W1(336, 0x821364C8, 0x28BC, kStateF12, 0x200),
    W1(340, 0x821364F8, 0x28BC, kStateF12, 0x200),
};
static_assert(std::size(kRows) == 36);

// The lazy field loads rely on it: F16 and F20 are derived words.
constexpr bool NoRowWritesADerivedField() {
  for (const Row& row : kRows) {
    for (std::uint32_t i = 0; i < row.write_count; ++i) {
      if (row.writes[i].field == kStateF16 || row.writes[i].field == kStateF20) return false;
    }
  }
  return true;
}
static_assert(NoRowWritesADerivedField());

constexpr std::array<NativeStateSetter, std::size(kRows)> MakeSetters() {
  std::array<NativeStateSetter, std::size(kRows)> setters{};
  for (std::size_t i = 0; i < std::size(kRows); ++i) setters[i] = {kRows[i].offset, kRows[i].producer};
  return setters;
}
constexpr auto kSetters = MakeSetters();

// Row index + 1 by offset / 4 (0: no row); every state operation looks
// its row up three times.
constexpr std::array<std::uint8_t, 341 / 4 + 1> MakeRowIndex() {
  std::array<std::uint8_t, 341 / 4 + 1> index{};
  for (std::size_t i = 0; i < std::size(kRows); ++i) index[kRows[i].offset / 4] = static_cast<std::uint8_t>(i + 1);
  return index;
}
constexpr auto kRowIndex = MakeRowIndex();

const Row* FindRow(std::uint32_t offset) {
  if (offset < 40 || offset > 340 || offset % 4 != 0) return nullptr;
  const std::uint8_t index = kRowIndex[offset / 4];
  return index == 0 ? nullptr : &kRows[index - 1];
}

const Row& RequireRow(std::uint32_t offset) {
  const Row* row = FindRow(offset);
  if (row == nullptr) throw std::runtime_error("native material state override is not decoded: " + std::to_string(offset));
  return *row;
}

template <typename ReadWord, typename ReadByte>
NativeMaterialRenderState ReadFields(ReadWord&& word, ReadByte&& byte) {
  NativeMaterialRenderState state;
  for (std::uint32_t field = 0; field < kStateFieldCount; ++field) {
    if (field == kStateF16) {
      state.fields[field] = byte(kFieldOffsets[field]) & 0xFu;
    } else if (field == kStateF20) {
      state.fields[field] = word(kFieldOffsets[field]) != 0 ? 1u : 0u;
    } else {
      state.fields[field] = word(kFieldOffsets[field]);
    }
  }
  return state;
}

}  // namespace

NativeMaterialRenderState ReadNativeRenderStateBlock(const NativeActivationDevice& device) {
  if (const std::uint8_t* block = device.block()) {
    // Every field lies inside the validated block.
    return ReadFields([&](std::uint32_t offset) { return kuv::LoadBE32(block + offset); },
                      [&](std::uint32_t offset) { return block[offset]; });
  }
  return ReadFields([&](std::uint32_t offset) { return device.U32(device.At(offset)); },
                    [&](std::uint32_t offset) { return device.U8(device.At(offset)); });
}

void CheckNativeMaterialColorScale(const GuestReader& reader) {
  if (ReadGuestU32(reader, kGuestColorScaleAddress) != kGuestColorScaleBits) {
    throw std::runtime_error("native material color scale changed");
  }
}

void CheckNativeMaterialColorScale(const NativeActivationDevice& device) {
  if (device.GuestU32(kGuestColorScaleAddress) != kGuestColorScaleBits) {
    throw std::runtime_error("native material color scale changed");
  }
}

NativeMaterialRenderState ReadNativeMaterialRenderState(const NativeActivationDevice& device) {
  CheckNativeMaterialColorScale(device);
  return ReadNativeRenderStateBlock(device);
}

NativeMaterialRenderState ReadNativeMaterialRenderState(const GuestReader& reader, std::uint32_t device) {
  CheckNativeMaterialColorScale(reader);
  return ReadFields([&](std::uint32_t offset) { return ReadGuestU32(reader, NativeGuestOffset(device, offset)); },
                    [&](std::uint32_t offset) { return *reader.Bytes(NativeGuestOffset(device, offset), 1); });
}

std::span<const NativeStateSetter> NativeStateSetters() { return kSetters; }

std::uint32_t GuestRenderStateProducerFor(std::uint32_t offset) { return RequireRow(offset).producer; }

bool NativeStateOffsetDecoded(std::uint32_t offset) { return FindRow(offset) != nullptr; }

namespace {

void DecodeRow(const Row& row, NativeMaterialRenderState& state, std::uint32_t value) {
  if (row.offset == kNativeScissorStateOffset) {
    state.fields[kStateF100] = value;
    state.fields[kStateF20] = value != 0 ? 1u : 0u;
    return;
  }
  if (row.offset == kNativeBlendFactorStateOffset) {
    for (std::uint32_t i = 0; i < 4; ++i) state.fields[kStateF32 + i] = value;
    return;
  }
  state.fields[row.writes[0].field] = value;
}

NativeCpuStateWriteList BuildRow(const Row& row, const NativeMaterialRenderState& state, std::uint64_t dirty_a,
                                 std::uint64_t dirty_b);

void LoadRow(const NativeActivationDevice& device, const Row& row, NativeMaterialRenderState& state,
             std::uint32_t& loaded) {
  const auto load = [&](std::uint32_t field) {
    if (loaded & (1u << field)) return;
    // No row writes or reads F16 or F20 (the scissor setter runs as guest code).
    state.fields[field] = device.Word(kFieldOffsets[field]);
    loaded |= 1u << field;
  };
  for (std::uint32_t i = 0; i < row.write_count; ++i) load(row.writes[i].field);
  if (row.four_f0) {
    load(kStateF28);
    load(kStateF0);
  }
}

}  // namespace

void DecodeNativeMaterialStateOverride(NativeMaterialRenderState& state, std::uint32_t offset, std::uint32_t value) {
  DecodeRow(RequireRow(offset), state, value);
}

NativeCpuStateWriteList PrepareNativeStateOperation(const NativeActivationDevice& device, std::uint32_t offset,
                                                    std::uint32_t value, NativeMaterialRenderState& state,
                                                    std::uint32_t& loaded, std::uint64_t dirty_a,
                                                    std::uint64_t dirty_b) {
  const Row& row = RequireRow(offset);
  LoadRow(device, row, state, loaded);
  DecodeRow(row, state, value);
  return BuildRow(row, state, dirty_a, dirty_b);
}

void NativeCpuStateWriteList::Append(std::uint32_t offset, std::uint32_t value) {
  if (count_ == writes_.size()) throw std::runtime_error("native material state CPU write list overflow");
  writes_[count_++] = {offset, value};
}

NativeCpuStateWriteList BuildNativeCpuStateWrites(std::uint32_t offset, const NativeMaterialRenderState& state,
                                                  std::uint64_t dirty_a, std::uint64_t dirty_b) {
  return BuildRow(RequireRow(offset), state, dirty_a, dirty_b);
}

namespace {

NativeCpuStateWriteList BuildRow(const Row& row, const NativeMaterialRenderState& state, std::uint64_t dirty_a,
                                 std::uint64_t dirty_b) {
  NativeCpuStateWriteList list;
  for (std::uint32_t i = 0; i < row.write_count; ++i) list.Append(row.writes[i].offset, state.fields[row.writes[i].field]);
  bool dirty = row.mask != 0;
  if (row.four_f0) {
    const std::uint32_t f28 = state.fields[kStateF28];
    const bool with_four = row.condition == Condition::kAlways ||
                           (row.condition == Condition::kF28Bit31 && (f28 & 0x80000000u) != 0) ||
                           (row.condition == Condition::kF28Bits31And30 && (f28 & 0xC0000000u) == 0xC0000000u);
    if (with_four) {
      for (const std::uint32_t word : {0x28B8u, 0x28D8u, 0x28DCu, 0x28E0u}) list.Append(word, state.fields[kStateF0]);
    }
    dirty = with_four;
  }
  if (!dirty) return list;
  if (row.mask_b) {
    const std::uint64_t b = dirty_b | row.mask;
    list.Append(24, static_cast<std::uint32_t>(dirty_b >> 32));
    list.Append(28, static_cast<std::uint32_t>(b));
  } else {
    const std::uint64_t a = dirty_a | row.mask;
    list.Append(16, static_cast<std::uint32_t>(a >> 32));
    list.Append(20, static_cast<std::uint32_t>(a));
  }
  return list;
}

}  // namespace

}  // namespace qel::native
