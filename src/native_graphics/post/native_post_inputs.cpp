/*
 * Reads the guest's post state into host records and checks it. Nearly every read goes through
 * ReadPostWord, with addresses formed by OffsetGuestAddress, so byte order and address overflow
 * are handled in one place. ReadSharedToneConstants looks parameters up by name in the pool's
 * ordered map, and its result is an argument of ReadPostFinishInput, so it runs first. The target
 * reader takes extents and textures as they are; ValidatePostFinishInput judges them later and
 * returns a message where the readers throw.
 */
#include "native_graphics/post/native_post_inputs.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

namespace qel::native {
namespace {

// Guest string object: inline characters or their pointer at +0x04.
constexpr std::uint32_t kStringBuffer = 0x04;
constexpr std::uint32_t kStringSize = 0x14;
constexpr std::uint32_t kStringCapacity = 0x18;
constexpr std::uint32_t kStringInlineCapacity = 16;

// Shared effect pool and its ordered map.
constexpr std::uint32_t kPoolMapHead = 0x04;
constexpr std::uint32_t kMapHeadRoot = 0x04;
constexpr std::uint32_t kNodeLeft = 0x00;
constexpr std::uint32_t kNodeRight = 0x08;
constexpr std::uint32_t kNodeKey = 0x0C;
// The key at 0x0C is a string object of 0x1C bytes, so it ends at 0x28, where the value pointer
// begins.
constexpr std::uint32_t kNodeValue = 0x28;
constexpr std::uint32_t kNodeValueCount = 0x30;
constexpr std::uint32_t kNodeIsNil = 0x3D;

// Screen owner.
constexpr std::uint32_t kScreenWidth = 0x54;
constexpr std::uint32_t kScreenHeight = 0x58;
constexpr std::uint32_t kScreenSceneTexture = 0x68;

// Post target record.
constexpr std::uint32_t kTargetTexture = 0x04;
constexpr std::uint32_t kTargetWidth = 0x18;
constexpr std::uint32_t kTargetHeight = 0x1C;
constexpr std::uint32_t kTargetTexelX = 0x20;
constexpr std::uint32_t kTargetTexelY = 0x24;

constexpr std::uint32_t kEffectTechnique = 0x10;

// Guest constants behind the post's sampler base.
constexpr std::uint32_t kSamplerResetTable = 0x825529B0;
constexpr std::uint32_t kSamplerResetRowSize = 12;
constexpr std::uint32_t kAnisotropyEntry1 = 0x8200960C;
constexpr std::uint32_t kScopeSaveList = 0x82017670;

// A row index and the word expected at the start of that 12-byte row; the row's other words are
// not compared.
struct ExpectedRow {
  std::uint32_t row;
  std::uint32_t value;
};
// Rows 7 and 10 to 12 are not in the list and so are not checked.
constexpr ExpectedRow kSamplerResetRows[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0},  {4, 0}, {5, 0},
                                             {6, 2}, {8, 0}, {9, 1}, {13, 13}, {14, 0}};
constexpr std::uint32_t kScopeSaveOffsets[4] = {20, 16, 0, 4};

// Guest words are big-endian: bytes 00 00 05 00 give 0x500, or 1280. Each byte is widened to
// unsigned before the shift, because a promoted signed int shifted by 24 could reach the sign bit.
std::uint32_t LoadWord(const std::uint8_t* bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
         std::uint32_t{bytes[3]};
}

// Because OffsetGuestAddress refuses a zero base, following a null guest pointer through here
// throws instead of reading at a small address.
std::uint32_t Field(const PostGuestMemory& memory, std::uint32_t base, std::uint32_t offset) {
  return ReadPostWord(memory, OffsetGuestAddress(base, offset));
}

// Bytewise on unsigned characters; a prefix sorts first.
bool KeyLess(const std::string& a, const std::string& b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    // With plain char, bytes from 0x80 up could compare as negative. The tree descent in
    // ReadSharedEffectParameter finds entries only if this order agrees with the one the map was
    // built in.
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

std::optional<std::string> CheckTarget(const char* name, std::size_t index, const PostTarget& target) {
  if (target.address == 0 || target.texture == 0) {
    return fmt::format("{}[{}] at {:#x} has no texture", name, index, target.address);
  }
  // Extents are signed here, so a guest word of 0x80000000 or more arrives negative and fails the
  // lower bound.
  if (target.width < 1 || target.width > static_cast<std::int32_t>(kPostExtentLimit) || target.height < 1 ||
      target.height > static_cast<std::int32_t>(kPostExtentLimit)) {
    return fmt::format("{}[{}] at {:#x} is {}x{}", name, index, target.address, target.width, target.height);
  }
  return std::nullopt;
}

}  // namespace

std::uint32_t OffsetGuestAddress(std::uint32_t base, std::uint32_t offset) {
  // Summed in 64 bits so that a wrap shows: 0xFFFFFFF0 + 0x20 is 0x100000010, which 32 bits would
  // turn into 0x10. A sum of exactly 0xFFFFFFFF passes. The length of the read that follows is not
  // part of this check.
  const std::uint64_t sum = std::uint64_t{base} + offset;
  if (base == 0 || sum > 0xFFFFFFFFull) {
    throw std::runtime_error(fmt::format("guest address {:#x}+{} overflows", base, offset));
  }
  return static_cast<std::uint32_t>(sum);
}

std::uint32_t ReadPostWord(const PostGuestMemory& memory, std::uint32_t address) {
  return LoadWord(memory.Bytes(address, 4));
}

float ReadPostFloat(const PostGuestMemory& memory, std::uint32_t address) {
  return std::bit_cast<float>(ReadPostWord(memory, address));
}

std::string ReadGuestString(const PostGuestMemory& memory, std::uint32_t address) {
  const std::uint32_t size = Field(memory, address, kStringSize);
  const std::uint32_t capacity = Field(memory, address, kStringCapacity);
  // Tested before the characters are touched, so a damaged object cannot ask for a huge read. Size
  // may equal capacity.
  if (size > kPostGuestStringLimit || capacity < size) {
    throw std::runtime_error(fmt::format("pool key at {:#x} has size {} capacity {}", address, size, capacity));
  }
  // Returns before the buffer is looked at, so an empty string with a zero buffer pointer does not
  // throw.
  if (size == 0) return {};
  // A capacity of 15 or less means the characters sit inside the object at +0x04; from 16 up, that
  // word is a pointer to them.
  const std::uint32_t characters = capacity < kStringInlineCapacity ? OffsetGuestAddress(address, kStringBuffer)
                                                                   : Field(memory, address, kStringBuffer);
  const std::uint8_t* bytes = memory.Bytes(characters, size);
  return std::string(reinterpret_cast<const char*>(bytes), size);
}

std::array<std::uint32_t, 4> ReadGuestWords4(const PostGuestMemory& memory, std::uint32_t address) {
  std::array<std::uint32_t, 4> words{};
  for (std::uint32_t i = 0; i < 4; ++i) words[i] = Field(memory, address, 4 * i);
  return words;
}

std::optional<std::array<std::uint32_t, 4>> ReadSharedEffectParameter(const PostGuestMemory& memory,
                                                                      const char* name) {
  const std::uint32_t pool = ReadPostWord(memory, kSharedEffectPoolWord);
  if (pool == 0) throw std::runtime_error("no shared effect pool at 8257C02C");
  const std::uint32_t head = Field(memory, pool, kPoolMapHead);
  const std::uint32_t root = Field(memory, head, kMapHeadRoot);
  const std::string wanted(name);

  // Lower-bound search: the candidate is the smallest key seen that is not less than the wanted
  // one. The head node stands for "none so far".
  std::uint32_t candidate = head;
  std::string candidate_key;
  std::uint32_t node = root;
  std::uint32_t steps = 0;
  // The nil flag ends the descent, not a zero pointer. The step limit ends it too if damaged links
  // form a cycle.
  while (*memory.Bytes(OffsetGuestAddress(node, kNodeIsNil), 1) == 0) {
    if (steps == kSharedEffectPoolDepthLimit) {
      throw std::runtime_error("shared effect pool map is deeper than expected");
    }
    std::string key = ReadGuestString(memory, OffsetGuestAddress(node, kNodeKey));
    // An equal key takes the else branch, becomes the candidate and the search goes on to the
    // left. With keys A, C, E and D wanted, C sends it right, E becomes the candidate, and the
    // test after the loop finds D < E and returns none.
    if (KeyLess(key, wanted)) {
      node = Field(memory, node, kNodeRight);
    } else {
      candidate = node;
      candidate_key = std::move(key);
      node = Field(memory, node, kNodeLeft);
    }
    ++steps;
  }
  if (candidate == head || KeyLess(wanted, candidate_key)) return std::nullopt;

  const std::uint32_t value = Field(memory, candidate, kNodeValue);
  const std::uint32_t count = Field(memory, candidate, kNodeValueCount);
  // An entry that exists without a value is an error, kept apart from the empty result for a name
  // that is not registered.
  if (value == 0 || count == 0) {
    throw std::runtime_error(fmt::format("shared parameter {} has no value ({:#x}, count {})", name, value, count));
  }
  return ReadGuestWords4(memory, value);
}

PostToneConstants ReadSharedToneConstants(const PostGuestMemory& memory) {
  static constexpr const char* kNames[4] = {"g_PostEffect_MiddleGray", "g_PostEffect_LuminanceWhite",
                                            "g_PostEffect_ToneMap", "g_PostEffect_LuminanceVector"};
  PostToneConstants tone;
  // Runs parallel to kNames: entry i of one belongs to entry i of the other, so both must be
  // reordered together.
  PostFloat4* fields[4] = {&tone.middle_gray, &tone.luminance_white, &tone.tone_map, &tone.luminance_vector};
  for (int i = 0; i < 4; ++i) {
    const auto words = ReadSharedEffectParameter(memory, kNames[i]);
    // Absence is a normal result of the lookup, but here all four parameters are required.
    if (!words) throw std::runtime_error(fmt::format("shared parameter {} is not registered", kNames[i]));
    for (int c = 0; c < 4; ++c) (*fields[i])[c] = std::bit_cast<float>((*words)[c]);
  }
  RequireFiniteToneConstants(tone, "pool");
  return tone;
}

// Checks all 16 floats, including components that live_tone does not carry. The label opens the
// error text and tells which caller's constants failed.
void RequireFiniteToneConstants(const PostToneConstants& tone, const char* label) {
  for (const PostFloat4* field : {&tone.middle_gray, &tone.luminance_white, &tone.tone_map, &tone.luminance_vector}) {
    for (const float value : *field) {
      if (!IsFinitePostFloat(value)) throw std::runtime_error(fmt::format("{} tone constants are not finite", label));
    }
  }
}

// Takes the record as it stands, with no check on texture, extent or texel step.
PostTarget ReadPostTarget(const PostGuestMemory& memory, std::uint32_t address) {
  PostTarget target;
  target.address = address;
  target.texture = Field(memory, address, kTargetTexture);
  target.width = static_cast<std::int32_t>(Field(memory, address, kTargetWidth));
  target.height = static_cast<std::int32_t>(Field(memory, address, kTargetHeight));
  target.texel_x = std::bit_cast<float>(Field(memory, address, kTargetTexelX));
  target.texel_y = std::bit_cast<float>(Field(memory, address, kTargetTexelY));
  return target;
}

PostFinishInput ReadPostFinishInput(const PostGuestMemory& memory, std::uint32_t owner,
                                    const PostToneConstants& tone) {
  // Gives a zero owner its own message; otherwise the first offset from it would throw as an
  // address overflow.
  if (owner == 0) throw std::runtime_error("no post owner");
  PostFinishInput input;
  input.owner = owner;
  const std::uint32_t screen = ReadPostWord(memory, kPostScreenOwnerWord);
  input.screen_width = Field(memory, screen, kScreenWidth);
  input.screen_height = Field(memory, screen, kScreenHeight);
  input.scene_texture = Field(memory, screen, kScreenSceneTexture);
  for (std::uint32_t i = 0; i < 5; ++i) {
    // The five records are adjacent: first[4] starts at 0xBC + 4 * 0x34 = 0x18C and ends at 0x1C0,
    // where the vertical blur target begins.
    input.first[i] = ReadPostTarget(memory, OffsetGuestAddress(owner, kPostFirstTargets + kPostTargetSize * i));
  }
  const std::uint32_t second = Field(memory, owner, kPostSecondArray);
  const std::uint32_t count = Field(memory, owner, kPostSecondCount);
  // Unlike `first`, this array lies behind a pointer and has a guest-supplied count, so the count
  // is bounded before it sizes the reserve and the loop.
  if (second == 0 || count < 1 || count > kPostSecondPyramidLimit) {
    throw std::runtime_error(fmt::format("second pyramid {:#x} count {} unsupported", second, count));
  }
  input.second.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    input.second.push_back(ReadPostTarget(memory, OffsetGuestAddress(second, kPostTargetSize * i)));
  }
  input.blur = ReadPostTarget(memory, OffsetGuestAddress(owner, kPostBlurTarget));
  input.blur_vertical = ReadPostTarget(memory, OffsetGuestAddress(owner, kPostBlurVerticalTarget));
  for (std::uint32_t k = 0; k < 5; ++k) {
    // For k = 4 this is 0x30 + 0x70 + 0x10 = 0xB0. The bloom technique lies outside this row of
    // slots and is read separately below.
    input.techniques[k] = Field(memory, owner, kPostEffectSlots + kPostEffectSlotSize * k + kEffectTechnique);
  }
  input.techniques[5] = Field(memory, owner, kPostBloomEffect + kEffectTechnique);
  // Takes the first component of three parameters; the luminance vector has no part in it.
  input.live_tone = {tone.middle_gray[0], tone.luminance_white[0], tone.tone_map[0]};
  input.live_tone_present = true;
  input.tone_source = 2;
  return input;
}

std::optional<std::string> ValidatePostFinishInput(const PostFinishInput& input) {
  if (input.owner == 0) return std::string("no post owner");
  if (input.screen_width < 1 || input.screen_width > kPostExtentLimit || input.screen_height < 1 ||
      input.screen_height > kPostExtentLimit) {
    return fmt::format("screen {}x{} outside 1..{}", input.screen_width, input.screen_height, kPostExtentLimit);
  }
  // The 104 in the message is kScreenSceneTexture (0x68), counted from the screen owner and not
  // from input.owner.
  if (input.scene_texture == 0) return std::string("no scene texture at owner+104");
  for (std::size_t i = 0; i < input.first.size(); ++i) {
    if (auto failure = CheckTarget("first", i, input.first[i])) return failure;
  }
  if (input.second.empty() || input.second.size() > kPostSecondPyramidLimit) {
    return fmt::format("second pyramid count {} outside 1..{}", input.second.size(), kPostSecondPyramidLimit);
  }
  for (std::size_t i = 0; i < input.second.size(); ++i) {
    if (auto failure = CheckTarget("second", i, input.second[i])) return failure;
  }
  if (auto failure = CheckTarget("blur", 0, input.blur)) return failure;
  if (auto failure = CheckTarget("blur_vertical", 0, input.blur_vertical)) return failure;
  // The plan takes its blur step and blur quad from the texel size of first[4]; the other targets'
  // texel sizes are not used there and so are not checked.
  const PostTarget& last = input.first[4];
  const auto positive = [](float v) { return IsFinitePostFloat(v) && v > 0.0f; };
  if (!positive(last.texel_x) || !positive(last.texel_y)) {
    return fmt::format("first[4] texel {},{} is not a positive finite step", last.texel_x, last.texel_y);
  }
  for (const std::uint32_t technique : input.techniques) {
    if (technique == 0) return std::string("missing post technique");
  }
  // Values of an absent live tone are ignored, even when they are not finite.
  if (input.live_tone_present) {
    for (const float value : input.live_tone) {
      if (!IsFinitePostFloat(value)) return std::string("nonfinite live tone constants");
    }
  }
  return std::nullopt;
}

void CheckPostGuestAssumptions(const PostGuestMemory& memory) {
  for (const ExpectedRow& expected : kSamplerResetRows) {
    const std::uint32_t found =
        ReadPostWord(memory, OffsetGuestAddress(kSamplerResetTable, kSamplerResetRowSize * expected.row));
    if (found != expected.value) {
      throw std::runtime_error(fmt::format("sampler reset default {} is {}, the post base assumes {}", expected.row,
                                           found, expected.value));
    }
  }
  const std::uint32_t anisotropy = ReadPostWord(memory, kAnisotropyEntry1);
  if (anisotropy != 0) {
    throw std::runtime_error(fmt::format("anisotropy table [1] is {}, the post base assumes 0", anisotropy));
  }
  for (std::uint32_t group = 0; group < 4; ++group) {
    for (std::uint32_t entry = 0; entry < 4; ++entry) {
      // Four groups of 0x20 bytes hold four entries each, and an entry is a group word followed by
      // an offset word. Entry 6 is group 1, entry 2, at 0x820176A0, and has to hold 1 and 0.
      const std::uint32_t address = OffsetGuestAddress(kScopeSaveList, 0x20 * group + 8 * entry);
      if (ReadPostWord(memory, address) != group || Field(memory, address, 4) != kScopeSaveOffsets[entry]) {
        throw std::runtime_error(fmt::format("2D scope save list entry {} changed", 4 * group + entry));
      }
    }
  }
}

}  // namespace qel::native
