/*
 * Brings the guest's device block to where a run of material binds leaves it, applying recorded
 * effects natively where it can. Replay walks the entries in order through one
 * NativeDeviceBlockOverlay: marked entries go to the guest's own bind, entries with usable
 * recorded effects are written into the overlay, and the rest go to the activate call. The overlay
 * is flushed before each of these calls and before the retirement queue grows, so guest code finds
 * the earlier writes in memory. Closing words go in after the last entry. Recorded effects come
 * from a process-wide cache guarded by a mutex.
 */
#include "native_graphics/hooks/draw/native_guest_draw_replay.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_context.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/draw/native_device_block_overlay.h"
#include "native_graphics/hooks/draw/native_material_activation.h"
#include "native_graphics/hooks/draw/native_queued_scene_group.h"
#include "native_graphics/hooks/scene/native_overlay_sampler_state.h"
#include "native_graphics/materials/native_static_group_tracker.h"
#include "native_graphics/scene/native_scene_snapshot.h"

namespace qel::native {
namespace {

// Byte offsets from the start of the device block, down to kQueueLimit. The first 32 bytes hold
// four 64-bit masks: one per shader stage at 0 and 8, then these two.
constexpr std::uint32_t kStateMask = 0x10;
constexpr std::uint32_t kSecondMask = 0x18;
constexpr std::uint32_t kFetchConstants = 0x400;
// Sixteen bytes per register and 256 registers per stage, so stage 1 register 3 sits at 0x700 +
// 259 * 16 = 0x1730.
constexpr std::uint32_t kFloatConstants = 0x700;
constexpr std::uint32_t kRetirementLink = 0x2A1C;
constexpr std::uint32_t kRetirementMask = 0x2A20;
constexpr std::uint32_t kStageZeroFlags = 0x2A3A;
constexpr std::uint32_t kMinimumLevel = 0x2D9E;
constexpr std::uint32_t kMaximumLevel = 0x2DB8;
constexpr std::uint32_t kBoundTextures = 0x2FF0;
// The stage 1 slot lies below the stage 0 slot, so the address can't be computed as base + stage *
// 4.
constexpr std::uint32_t kStageOneShader = 0x3080;
constexpr std::uint32_t kStageZeroShader = 0x3084;
constexpr std::uint32_t kQueueCursor = 0x335C;
constexpr std::uint32_t kQueueLimit = 0x3360;
// At 24 bytes a slot the fetch constants end at 0x400 + 26 * 24 = 0x670, short of the float
// constants.
constexpr std::uint32_t kTextureSlots = 26;
// Retirement kinds 0 and 1 are the shader stages; textures take the next number.
constexpr std::uint32_t kRetireTexture = 2;

[[noreturn]] void Overflow() { throw std::runtime_error("guest shader reference overflow"); }

// Adds in 64 bits so a sum past the 32-bit guest space throws instead of wrapping. `length` is the
// byte count about to be touched: 0xFFFFFFFC with offset 0 passes, ending exactly at 2^32, while
// offset 4 throws.
std::uint32_t At(std::uint32_t address, std::uint64_t offset, std::uint64_t length = 4) {
  if (std::uint64_t{address} + offset + length > 0x100000000ull) Overflow();
  return static_cast<std::uint32_t>(address + offset);
}

// Loads a big-endian word through the overlay, where the earlier steps of the replay put their
// writes, rather than through the plain guest reader.
std::uint32_t Word(NativeDeviceBlockOverlay& overlay, std::uint32_t address) {
  return kuv::LoadBE32(overlay.Read(address, 4));
}

// (a & 0x1FFFFFFF) + (((a >> 20) + 0x200) & 0x1000): the fetch form.
std::uint32_t Physical(std::uint32_t a) { return (a & 0x1FFFFFFFu) + (((a >> 20) + 0x200u) & 0x1000u); }

// offset: from D, the device block the overlay covers.
void OrDoubleWord(NativeDeviceBlockOverlay& overlay, std::uint32_t offset, std::uint64_t bits) {
  // Read, merge and write back, so bits set by earlier entries stay set.
  overlay.WriteDoubleWord(At(overlay.device, offset, 8), ReadNativeOverlayDoubleWord(overlay, offset) | bits);
}

// The one is widened before the shift because callers go up to bit 52; `n` must stay below 64.
std::uint64_t Bit(std::uint32_t n) { return std::uint64_t{1} << n; }

// Step 5's checks for every record before any is applied.
bool ConstantsApply(NativeDeviceBlockOverlay& overlay, std::uint32_t device, const NativeReplayBindEffects& effects,
                    std::vector<std::uint32_t>& sources) {
  // Writes nothing to the overlay, so on false Replay can still hand the whole entry to the
  // activate call. `sources` ends up parallel to effects.constants and is meaningful only on true.
  // A range leaving the guest address space throws instead of returning false.
  sources.clear();
  if (device % 16 != 0) return false;
  for (const NativeReplayConstant& c : effects.constants) {
    // An indirect record names the word that holds the source address, not the source itself.
    const std::uint32_t source = c.indirect ? Word(overlay, c.source) : c.source;
    const std::uint64_t length = std::uint64_t{c.vectors} * 16;
    const std::uint32_t destination =
        At(device, kFloatConstants + (std::uint64_t{c.stage} * 256 + c.first_register) * 16, length);
    // Called for its range check alone; the address it returns is not needed.
    At(source, 0, length);
    if (NativeGuestRangesOverlap({source, length}, {destination, length})) return false;
    sources.push_back(source);
  }
  return true;
}

// Runs only after ConstantsApply returned true for the same effects: the destination is computed
// here without a range check because that pass already made it.
void ApplyConstants(NativeDeviceBlockOverlay& overlay, std::uint32_t device, const NativeReplayBindEffects& effects,
                    const std::vector<std::uint32_t>& sources) {
  for (std::size_t i = 0; i < effects.constants.size(); ++i) {
    const NativeReplayConstant& c = effects.constants[i];
    const std::uint64_t length = std::uint64_t{c.vectors} * 16;
    const std::uint32_t destination = device + kFloatConstants + (c.stage * 256u + c.first_register) * 16u;
    // A record of zero vectors copies nothing but still contributes its dirty bits below.
    if (length != 0) {
      // The bytes are copied out first, so Store doesn't take its input from the overlay it is
      // writing to.
      std::vector<std::uint8_t> bytes(overlay.Read(sources[i], length), overlay.Read(sources[i], length) + length);
      overlay.Store(destination, bytes.data(), length);
    }
    OrDoubleWord(overlay, c.stage * 8u, c.dirty);
  }
}

// Rebinds both stages even when the new shader is 0: the old one is retired, the slot overwritten
// and the state bits raised. Mask clearing and fetch constant patches follow only for a nonzero
// shader whose binding asks for them.
void ApplyShaders(NativeDeviceBlockOverlay& overlay, const PPCContext& ctx, std::uint8_t* base, std::uint32_t device,
                  const NativeReplayBindEffects& effects, const NativeReplayCalls& calls) {
  for (std::uint32_t stage = 0; stage < 2; ++stage) {
    const std::uint32_t slot = At(device, stage == 0 ? kStageZeroShader : kStageOneShader);
    const NativeStaticStageShaderBinding& binding = effects.stages[stage];
    const std::uint32_t shader = binding.shader;
    // Must come before the slot is overwritten, since the slot is where the outgoing shader is
    // read from.
    RetireReplayedResource(overlay, ctx, base, Word(overlay, slot), stage, calls);
    overlay.WriteWord(slot, shader);
    if (stage == 1) {
      OrDoubleWord(overlay, kStateMask, Bit(52));
      OrDoubleWord(overlay, kStateMask, Bit(52) | Bit(49));
    } else {
      const std::uint32_t flags = At(device, kStageZeroFlags, 1);
      // Drops the top bit of the flags byte and keeps the other seven.
      overlay.StoreByte(flags, static_cast<std::uint8_t>(*overlay.Read(flags, 1) & 0x7F));
      OrDoubleWord(overlay, kStateMask, Bit(51));
    }
    if (shader == 0 || !binding.apply) continue;
    const std::uint32_t constants = stage * 8u;
    overlay.WriteDoubleWord(At(device, constants, 8),
                            ReadNativeOverlayDoubleWord(overlay, constants) & ~binding.clear_mask);
    if (binding.set_second_mask_bit) OrDoubleWord(overlay, kSecondMask, Bit(1));
    // Each patch keeps the and_mask bits and then sets or_mask: 0x12345678 with masks 0xFFFF0000
    // and 0x9 becomes 0x12340009. Offsets count from the fetch constants, not from the device.
    for (const NativeStaticWorldWordPatch& word : binding.patches) {
      const std::uint32_t address = At(device, std::uint64_t{kFetchConstants} + word.offset);
      overlay.WriteWord(address, (Word(overlay, address) & word.and_mask) | word.or_mask);
    }
  }
}

// Rebuilds slot `s`'s six fetch words from the texture's own six at +28 (h), keeping selected
// fields of what the slot held (c). Both sets are read in full before the first write. The caller
// must have checked that `s` is below kTextureSlots and the texture is nonzero.
void MergeFetchConstant(NativeDeviceBlockOverlay& overlay, std::uint32_t device, std::uint32_t s, std::uint32_t texture) {
  const std::uint32_t fetch = At(device, kFetchConstants + std::uint64_t{s} * 24, 24);
  std::array<std::uint32_t, 6> c{};
  std::array<std::uint32_t, 6> h{};
  for (std::uint32_t i = 0; i < 6; ++i) c[i] = Word(overlay, fetch + 4 * i);
  const std::uint32_t header = At(texture, 28, 24);
  for (std::uint32_t i = 0; i < 6; ++i) h[i] = Word(overlay, header + 4 * i);
  const std::uint64_t cw = std::uint64_t{c[0]} | (std::uint64_t{c[1]} << 32);
  // Physical adds 0x1000 only from 0xE0000000 up: 0xE0001000 becomes 0x2000, while 0xA0001000
  // becomes 0x1000.
  const std::uint64_t hw = std::uint64_t{h[0]} | (std::uint64_t{Physical(h[1])} << 32);
  // The slot keeps bits 10 to 21 of word 0 and bit 11 of word 1. The texture supplies the rest,
  // except bits 30 and 31 of word 1, which neither mask lets through and which come out zero.
  const std::uint64_t merged = (cw & 0x00000800003FFC00ull) | (hw & 0x3FFFF7FFFFC003FFull);
  const std::uint32_t floor = *overlay.Read(At(device, kMinimumLevel + std::uint64_t{s}, 1), 1);
  const std::uint32_t ceiling = *overlay.Read(At(device, kMaximumLevel + std::uint64_t{s}, 1), 1);
  std::array<std::uint32_t, 6> out{};
  out[0] = static_cast<std::uint32_t>(merged);
  out[1] = static_cast<std::uint32_t>(merged >> 32);
  out[2] = h[2];
  out[3] = (h[3] & 0x8007FFFFu) | (c[3] & 0x7FF80000u);
  // Bits 2 to 5 take the larger of the texture's minimum and the device's floor, bits 6 to 9 the
  // smaller of its maximum and the ceiling. Texture levels 0 and 9 with floor 2 and ceiling 7 give
  // 2 and 7, or 0x1C8 in those bits.
  out[4] = (c[4] & 0xFFFFFC03u) | (std::max((h[4] >> 2) & 0xFu, floor) << 2) |
           (std::min((h[4] >> 6) & 0xFu, ceiling) << 6);
  out[5] = Physical(h[5] & 0x1FFFFE00u) | (c[5] & 0x1FFu);
  for (std::uint32_t i = 0; i < 6; ++i) overlay.WriteWord(fetch + 4 * i, out[i]);
  // Slots count downward from bit 43: slot 0 raises bit 43, slot 25 bit 18.
  OrDoubleWord(overlay, kStateMask, Bit(43 - s));
}

void ApplyTextures(NativeDeviceBlockOverlay& overlay, const PPCContext& ctx, std::uint8_t* base, std::uint32_t device,
                   const NativeReplayBindEffects& effects, const NativeReplayCalls& calls) {
  // A private copy, because the recorded effects are shared and const while the indirect entries
  // get resolved in place.
  std::vector<NativeReplayTexture> textures = effects.textures;
  // Resolves every indirect texture before the first slot is written, so the pointers are read as
  // they stood ahead of this entry's texture writes.
  for (NativeReplayTexture& t : textures) {
    if (!t.indirect) continue;
    const std::uint32_t object = Word(overlay, t.texture);
    t.texture = Word(overlay, At(object, 28));
    const std::uint8_t* header = overlay.Read(At(object, 32, 16), 16);
    std::copy(header, header + 16, t.header.begin());
  }
  for (const NativeReplayTexture& t : textures) {
    const std::uint32_t s = t.slot;
    if (s >= kTextureSlots) throw std::runtime_error("native texture binding slot exceeds device range");
    // Texture 0 unbinds: the fetch words stay as they are, but the bound slot becomes 0 and the
    // previous texture is still retired.
    if (t.texture != 0) MergeFetchConstant(overlay, device, s, t.texture);
    const std::uint32_t bound = At(device, kBoundTextures + std::uint64_t{s} * 4);
    const std::uint32_t previous = Word(overlay, bound);
    overlay.WriteWord(bound, t.texture);
    // Unlike the shader path, the slot already holds the new texture here, so if the queue has to
    // grow the guest sees the new binding.
    RetireReplayedResource(overlay, ctx, base, previous, kRetireTexture, calls);
    // Sampler settings exist for slots 0 to 15 only; higher slots take just the texture.
    if (!t.has_sampler || s > 15) continue;
    // Read after the merge, so the override starts from the fetch words just written. Its words 1
    // and 2 land in fetch words 3 and 4, the pairing FinalWords uses too.
    NativeMaterialSamplerState entry = ReadNativeOverlaySamplerState(overlay, device, s);
    std::array<std::uint32_t, 5> words{};
    ApplyNativeSamplerOverride(words, entry, t.sampler);
    const std::uint32_t fetch = At(device, kFetchConstants + std::uint64_t{s} * 24, 24);
    overlay.WriteWord(fetch + 12, words[1]);
    overlay.WriteWord(fetch + 16, words[2]);
    OrDoubleWord(overlay, kStateMask, Bit(43 - s));
  }
}

// Has to run after the last entry, since it overwrites what single binds left. For each slot that
// some entry sampled, the sampler fields return to the base state: the low 19 bits of fetch word 3
// stay with the bound texture, its upper 13 bits and all of word 4 come from base_samplers.
void FinalWords(NativeDeviceBlockOverlay& overlay, std::uint32_t device, const NativeStaticWorldHandoff& handoff,
                const NativeMaterialSamplerStates& base_samplers, std::uint32_t sampled) {
  for (const NativeStaticWorldHandoff::DeviceWord& word : handoff.device_words) {
    overlay.WriteWord(At(device, word.offset), word.value);
  }
  OrDoubleWord(overlay, kStateMask, handoff.dirty_mask1);
  OrDoubleWord(overlay, kSecondMask, handoff.dirty_mask2);
  for (std::uint32_t s = 0; s < 16; ++s) {
    if ((sampled & (1u << s)) == 0) continue;
    const std::uint32_t fetch = At(device, kFetchConstants + std::uint64_t{s} * 24, 24);
    const std::uint32_t word3 = Word(overlay, fetch + 12);
    overlay.WriteWord(fetch + 12, (word3 & 0x7FFFFu) | (base_samplers[s].words[1] & ~0x7FFFFu));
    overlay.WriteWord(fetch + 16, base_samplers[s].words[2]);
  }
}

// The walk shared by the model and static world handoffs, which differ in how an index maps to a
// draw item, in the return address given to the guest and in whether activations are counted. With
// no entries it still applies the closing words and flushes.
template <class ItemOf>
NativeStaticWorldHandoff Replay(const GuestReader& reader, std::uint32_t device, const NativeMaterialState& base_state,
                                const NativeMaterialSamplerStates& base_samplers,
                                std::span<const NativeHandoffEntry> entries, std::size_t item_count, ItemOf item_of,
                                PPCContext& ctx, std::uint8_t* base, const NativeReplayCalls& calls,
                                std::uint32_t return_address, NativeReplayCounters& counters, bool count_binds) {
  if (item_count != entries.size()) throw std::runtime_error("native handoff item count mismatch");
  NativeMaterialState state = base_state;
  std::vector<NativeStateSetterList> lists;
  lists.reserve(entries.size());
  for (const NativeHandoffEntry& entry : entries) lists.push_back(entry.writes);
  NativeStaticWorldHandoff handoff = BuildNativeStaticWorldHandoff(state, lists);

  // Indices come back ascending, so the loop needs just one cursor, next_marked, to spot them.
  const std::vector<std::uint32_t> marked = MarkGuestReplayedEntries(entries);
  NativeDeviceBlockOverlay overlay(reader, device);
  std::vector<std::uint32_t> sources;
  std::uint32_t sampled = 0;
  std::size_t next_marked = 0;
  for (std::uint32_t i = 0; i < entries.size(); ++i) {
    const NativeHandoffEntry& entry = entries[i];
    sampled |= entry.sampler_mask;
    const std::uint32_t item = item_of(i);
    // A mark wins over recorded effects, so this entry is bound by the guest even if it could be
    // applied natively.
    if (next_marked < marked.size() && marked[next_marked] == i) {
      ++next_marked;
      overlay.Flush();
      ctx.r3.u64 = item;
      ctx.lr = return_address;
      calls.bind(ctx, base, i);
      ++counters.replays;
      continue;
    }
    if (entry.effects && ConstantsApply(overlay, device, *entry.effects, sources)) {
      ApplyConstants(overlay, device, *entry.effects, sources);
      ApplyShaders(overlay, ctx, base, device, *entry.effects, calls);
      ApplyTextures(overlay, ctx, base, device, *entry.effects, calls);
      continue;
    }
    // Reached when an entry has no recorded effects or ConstantsApply refused them; neither case
    // has left a partial write of this entry.
    overlay.Flush();
    calls.activate(ctx, base, item, device);
    if (count_binds) ++counters.binds;
  }
  FinalWords(overlay, device, handoff, base_samplers, sampled);
  overlay.Flush();
  return handoff;
}

// Holding the program by shared_ptr keeps its address from being reused while the entry lives,
// which makes the pointer comparison on lookup reliable.
struct BindEffectsEntry {
  std::shared_ptr<const NativeSceneGroupMaterial> program;
  std::uint64_t version = 0;
  std::shared_ptr<const NativeReplayBindEffects> effects;
};

// `mutex` guards both the map, keyed by draw item and device, and the reader.
struct BindEffectsCache {
  std::mutex mutex;
  std::map<std::pair<std::uint32_t, std::uint32_t>, BindEffectsEntry> entries;
  NativeBindEffectsReader reader;
};

BindEffectsCache& Cache() {
  static BindEffectsCache cache;
  return cache;
}

// The program's version word: its identity, which a rebuild changes.
std::uint64_t VersionOf(const NativeSceneGroupMaterial& program) { return program.identity; }

}  // namespace

// Walks backward and marks the last entry plus each entry that is the final one to sample some
// slot. Masks 001, 011, 010 mark indices 1 and 2: entry 1 is the last with bit 0, and entry 0 adds
// nothing unseen. Since each earlier mark claims a new bit, at most 33 entries are marked.
std::vector<std::uint32_t> MarkGuestReplayedEntries(std::span<const NativeHandoffEntry> entries) {
  std::vector<std::uint32_t> marked;
  std::uint32_t seen = 0;
  for (std::size_t i = entries.size(); i-- > 0;) {
    const std::uint32_t mask = entries[i].sampler_mask;
    if (i + 1 == entries.size() || (mask & ~seen) != 0) marked.push_back(static_cast<std::uint32_t>(i));
    seen |= mask;
  }
  std::reverse(marked.begin(), marked.end());
  return marked;
}

// Disposes of a resource that has just lost its binding. With a nonzero retirement link the link
// is stored in the resource at +8 and the queue is left alone. Otherwise the resource is queued
// only if its first word shares a bit with the device's retirement mask.
void RetireReplayedResource(NativeDeviceBlockOverlay& overlay, const PPCContext& ctx, std::uint8_t* base,
                            std::uint32_t previous, std::uint32_t kind, const NativeReplayCalls& calls) {
  if (previous == 0) return;
  const std::uint32_t device = overlay.device;
  const std::uint32_t link = Word(overlay, At(device, kRetirementLink));
  if (link != 0) {
    overlay.WriteWord(At(previous, 8), link);
    return;
  }
  if ((Word(overlay, previous) & Word(overlay, At(device, kRetirementMask))) == 0) return;
  std::uint32_t cursor = Word(overlay, At(device, kQueueCursor));
  std::uint32_t limit = Word(overlay, At(device, kQueueLimit));
  if (cursor >= limit) {
    // The guest allocates the new queue space from its own view of the device, so pending writes,
    // the cursor included, must reach memory first.
    overlay.Flush();
    cursor = calls.grow(ctx, base, device, kind);
    // The growth moved the queue: its end as the guest left it.
    limit = Word(overlay, At(device, kQueueLimit));
  }
  // Also catches a queue that isn't full but lacks room for one 8-byte entry, such as cursor
  // 0x1000 with limit 0x1004.
  if (cursor % 8 != 0 || cursor > limit || limit - cursor < 8) {
    throw std::runtime_error("invalid native resource retirement queue extent");
  }
  const std::uint32_t tag = calls.tag(overlay.reader, ctx, kind);
  // Only the tag's top bit is used; previous >> 2 never reaches it. Resource 0x40001000 with tag
  // 0x80000003 gives 0x90000400 in the high word, above a low word of all ones.
  const std::uint64_t entry = (std::uint64_t{(tag & 0x80000000u) | (previous >> 2)} << 32) | 0xFFFFFFFFu;
  overlay.WriteDoubleWord(At(cursor, 0, 8), entry);
  // Length 0 because this only computes the next cursor; nothing is accessed at that address here.
  overlay.WriteWord(At(device, kQueueCursor), At(cursor, 8, 0));
}

// Calls the guest on a copy of the context, so the caller's registers stay as they were, with r1
// lowered by a frame that depends on the kind. Returns the guest's r3, which the caller takes as
// the new cursor.
std::uint32_t GrowNativeRetirementQueue(const PPCContext& ctx, std::uint8_t* base, std::uint32_t device,
                                        std::uint32_t kind) {
  PPCContext copy = ctx;
  const std::uint32_t frame = kind == kRetireTexture ? 304 : 272;
  if (copy.r1.u32 < frame) throw std::runtime_error("invalid native handoff retirement stack");
  copy.r1.u64 = copy.r1.u32 - frame;
  copy.r3.u64 = device;
  const std::uint32_t return_address = kind == kRetireTexture ? 0x8213BBE0 : kind == 1 ? 0x82149664 : 0x82149924;
  MarkCurrentGroupBoundary(kBoundaryRetirementAllocation);
  CallGuestAddress(copy, base, kGuestRetirementQueueGrowth, return_address);
  return copy.r3.u32;
}

// Reads a word below the caller's stack pointer. For either frame size this is 80 bytes above the
// lowered r1 that GrowNativeRetirementQueue uses: 304 - 224 and 272 - 192.
std::uint32_t ReadNativeRetirementTag(const GuestReader& reader, const PPCContext& ctx, std::uint32_t kind) {
  const std::uint32_t s = ctx.r1.u32;
  const std::uint32_t d = kind == kRetireTexture ? 224 : 192;
  if (s < d) throw std::runtime_error("invalid native handoff retirement tag");
  return ReadGuestU32(reader, s - d);
}

std::uint64_t ReadNativeOverlayDoubleWord(NativeDeviceBlockOverlay& overlay, std::uint32_t offset) {
  return overlay.ReadDoubleWord(At(overlay.device, offset, 8));
}

NativeReplayCalls GuestNativeReplayCalls() {
  NativeReplayCalls calls;
  calls.bind = [](PPCContext& ctx, std::uint8_t* base, std::uint32_t) {
    // Replay stores the return address in ctx.lr just before this call, so it is passed on from
    // there.
    CallGuestAddress(ctx, base, kGuestItemBinding, ctx.lr);
  };
  calls.activate = [](const PPCContext& ctx, std::uint8_t* base, std::uint32_t item, std::uint32_t device) {
    ActivateNativeMaterial(ctx, base, item, device, false);
  };
  calls.grow = GrowNativeRetirementQueue;
  calls.tag = ReadNativeRetirementTag;
  return calls;
}

NativeStaticWorldHandoff ReplayNativeModelHandoff(const GuestReader& reader, std::uint32_t device,
                                                  const NativeMaterialState& base_state,
                                                  const NativeMaterialSamplerStates& base_samplers,
                                                  std::span<const NativeHandoffEntry> entries,
                                                  std::span<const NativeModelDrawItem> items, PPCContext& ctx,
                                                  std::uint8_t* base, const NativeReplayCalls& calls,
                                                  NativeReplayCounters& counters) {
  return Replay(
      reader, device, base_state, base_samplers, entries, items.size(),
      [&](std::uint32_t i) { return items[i].draw_item; }, ctx, base, calls, kModelReplayReturn, counters, false);
}

NativeStaticWorldHandoff ReplayNativeStaticWorldHandoff(const GuestReader& reader, std::uint32_t device,
                                                        const NativeMaterialState& base_state,
                                                        const NativeMaterialSamplerStates& base_samplers,
                                                        std::span<const NativeHandoffEntry> entries,
                                                        std::span<const std::uint32_t> items, PPCContext& ctx,
                                                        std::uint8_t* base, const NativeReplayCalls& calls,
                                                        NativeReplayCounters& counters) {
  return Replay(
      reader, device, base_state, base_samplers, entries, items.size(), [&](std::uint32_t i) { return items[i]; },
      ctx, base, calls, kStaticWorldReplayReturn, counters, true);
}

// Cached effects came from the previous reader, so they are dropped under the same lock that swaps
// it.
void SetNativeBindEffectsReader(NativeBindEffectsReader reader) {
  BindEffectsCache& cache = Cache();
  const std::lock_guard lock(cache.mutex);
  cache.reader = std::move(reader);
  cache.entries.clear();
}

// Returns null without a program, without a reader or when reading throws; Replay sends an entry
// with null effects to the activate call.
std::shared_ptr<const NativeReplayBindEffects> AcquireNativeBindEffects(
    const GuestReader& reader, std::uint32_t draw_item, std::uint32_t device,
    const std::shared_ptr<const NativeSceneGroupMaterial>& program) {
  if (!program) return nullptr;
  BindEffectsCache& cache = Cache();
  NativeBindEffectsReader read;
  {
    const std::lock_guard lock(cache.mutex);
    const auto found = cache.entries.find({draw_item, device});
    if (found != cache.entries.end() && found->second.program == program &&
        found->second.version == VersionOf(*program)) {
      return found->second.effects;
    }
    // The reader is copied so it can run without the lock. Two threads may then read the same key
    // at once, and the later one's result stays in the map.
    read = cache.reader;
  }
  if (!read) return nullptr;
  std::shared_ptr<const NativeReplayBindEffects> effects;
  try {
    effects = std::make_shared<const NativeReplayBindEffects>(read(reader, draw_item, device, *program));
  } catch (const std::exception&) {
    // A failure isn't cached, so the next request for this item reads again.
    return nullptr;
  }
  const std::lock_guard lock(cache.mutex);
  // Empties the whole map once it holds 16384 entries rather than evicting singly. Effects already
  // handed out survive through their shared_ptr.
  if (cache.entries.size() > 16383) cache.entries.clear();
  cache.entries[{draw_item, device}] = {program, VersionOf(*program), effects};
  return effects;
}

std::size_t NativeBindEffectsCacheSizeForTest() {
  const std::lock_guard lock(Cache().mutex);
  return Cache().entries.size();
}

void ResetNativeBindEffectsCacheForTest() { SetNativeBindEffectsReader(nullptr); }

}  // namespace qel::native
