/*
 * Supplies draws with a guest device's render words, viewport, blend factor and draw state,
 * choosing between what the publication table holds and what the device block holds. Two flags,
 * read afresh for each choice, decide the source. RenderWordsForDraw makes that choice for the
 * render words, and its reader and window callers differ just in the callback they hand it. The
 * viewport and draw-state readers build on its result, with word 5 as the scissor enable. The
 * viewport, blend and draw-block readers test the device against a bound before adding their
 * offsets.
 */
#include "native_graphics/hooks/draw/native_device_render_state.h"

#include <bit>
#include <optional>
#include <stdexcept>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_read_window.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/native_render_state_publication.h"
#include "native_graphics/hooks/draw/native_draw_device_reads.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/materials/native_render_state_ownership.h"

namespace qel::native {
namespace {

// Guest device block.
constexpr std::uint32_t kScissor = 0x2D40;
constexpr std::uint32_t kTargetWords = 0x2F88;
// 0x2F88 + 248 = 0x3080, which is also where the 40 viewport bytes from 0x3058 end, so one block
// spans the target words and the viewport.
constexpr std::uint32_t kTargetBlockSize = 248;
constexpr std::uint32_t kDeviceWord2FF0 = 0x2FF0;
constexpr std::uint32_t kViewport = 0x3058;
// A device at or beyond these passes 2^32 within its reads.
constexpr std::uint32_t kLastDrawDevice = 0xFFFFD078;
constexpr std::uint32_t kLastLiveDrawDevice = 0xFFFFD7A4;
// This bound and the next are 2^32 less the offset their reader adds: 0xFFFFCFA8 + 0x3058 = 2^32,
// so a device at the bound would give a start address wrapped to 0. Moving an offset means moving
// its bound with it.
constexpr std::uint32_t kLastViewportDevice = 0xFFFFCFA8;
constexpr std::uint32_t kLastBlendFactorDevice = 0xFFFFD7A0;

[[noreturn]] void ThrowOverflow() { throw std::runtime_error("guest shader reference overflow"); }

NativeRenderStatePublications& Publications() { return BridgeInstance().render_state->publications; }

// Steps 1 to 5 of the render words for a draw, with the live words read
// only when needed.
template <typename ReadLive>
NativeRenderWords RenderWordsForDraw(std::uint32_t device, ReadLive&& read_live) {
  const bool owned = FLAGS_qel_native_owned_render_state_storage_();
  const bool audit = FLAGS_qel_native_render_state_audit_storage_();
  NativeRenderStatePublications& table = Publications();
  // The one combination that leaves the device block unread: read_live runs for the other three,
  // since they either return the live words or compare against them.
  if (owned && !audit) return table.RequireCompleteRenderStateOwnership(device);
  const NativeRenderWords live = read_live();
  // The audit comes before the completeness check below, so it sees the live words even when the
  // owned set turns out to be incomplete and throws.
  if (audit) AuditNativeRenderState(table, device, live);
  if (!owned) return live;
  const NativeRenderWords words = table.RequireCompleteRenderStateOwnership(device);
  // Reached with both flags on. A single differing word stops the draw, so the owned words
  // returned here equal the live ones.
  if (words != live) throw std::runtime_error("native render-state audit mismatch");
  return words;
}

// Words 0 to 3 go through as integers, while 4 and 5 carry float bits and are reinterpreted, not
// converted: 0x3F800000 becomes 1.0. The scissor edges turn signed, so 0xFFFFFFFF becomes -1.
NativeViewport MakeViewport(const NativeDeviceViewportWords& words) {
  const auto& w = words.words;
  const NativeBackendScissor scissor{static_cast<std::int32_t>(w[6]), static_cast<std::int32_t>(w[7]),
                                     static_cast<std::int32_t>(w[8]), static_cast<std::int32_t>(w[9])};
  return MakeNativeViewport(w[0], w[1], w[2], w[3], std::bit_cast<float>(w[4]), std::bit_cast<float>(w[5]),
                            words.scissor_enable != 0, scissor);
}

}  // namespace

NativeRenderWords ReadGuestDeviceRenderWords(const NativeSceneCpuWindow<GuestReader>& window, std::uint32_t device) {
  return ReadGuestDeviceRenderWordsFrom(window, device);
}

NativeRenderWords AuditNativeRenderStateOwnership(const NativeSceneCpuWindow<GuestReader>& window,
                                                  std::uint32_t device) {
  return RenderWordsForDraw(device, [&] { return ReadGuestDeviceRenderWords(window, device); });
}

NativeRenderWords ResolveNativeRenderWords(const GuestReader& reader, std::uint32_t device) {
  return RenderWordsForDraw(device, [&] { return ReadGuestDeviceRenderWords(reader, device); });
}

NativeDeviceViewportWords ReadGuestShaderReference(const GuestReader& reader, std::uint32_t device) {
  // Tested before the first read, so a device too high fails with the overflow error and not with
  // a read at a wrapped address.
  if (device >= kLastViewportDevice) ThrowOverflow();
  NativeDeviceViewportWords result;
  result.words = ReadGuestWords10(reader, device + kViewport);
  if (FLAGS_qel_native_owned_render_state_storage_()) {
    // Going through the resolver keeps the scissor enable in step with the render words the draw
    // itself uses, audit included. Reading the device word here could disagree with them.
    result.scissor_enable = ResolveNativeRenderWords(reader, device)[5];
  } else {
    // Reduced to 0 or 1 here, while the owned branch passes word 5 on as it is. Users must
    // therefore test for nonzero, as MakeViewport does, and not compare with 1.
    result.scissor_enable = ReadGuestU32(reader, device + kScissor) != 0 ? 1u : 0u;
  }
  return result;
}

NativeDeviceViewportWords ReadGuestShaderReference(const NativeSceneCpuWindow<GuestReader>& window,
                                                       std::uint32_t device) {
  if (device >= kLastViewportDevice) ThrowOverflow();
  NativeDeviceViewportWords result;
  result.words = ReadGuestWords10InWindow(window, device + kViewport);
  if (FLAGS_qel_native_owned_render_state_storage_()) {
    // Same choice as in the reader's form, but any live words come through the window, so both
    // forms must be changed together.
    result.scissor_enable = AuditNativeRenderStateOwnership(window, device)[5];
  } else {
    result.scissor_enable = kuv::LoadBE32(window.Bytes(device + kScissor, 4)) != 0 ? 1u : 0u;
  }
  return result;
}

std::array<float, 4> ResolveNativeDrawBlendFactor(const GuestReader& reader, std::uint32_t device) {
  if (device >= kLastBlendFactorDevice) ThrowOverflow();
  const bool owned = FLAGS_qel_native_owned_render_state_storage_();
  const bool audit = FLAGS_qel_native_render_state_audit_storage_();
  std::optional<std::array<float, 4>> live;
  // Left empty when owned is on and audit off, so that case makes no guest read. The cast keeps
  // the bits of all four words, red first.
  if (audit || !owned) live = std::bit_cast<std::array<float, 4>>(ReadGuestBlendFactorWords(reader, device));
  // The dereference is valid because owned being off has already filled `live` above.
  if (!owned && !audit) return *live;
  return ResolveBlendFactorForDraw(Publications(), device, live);
}

NativeViewport ReadNativeDeviceViewport(const GuestReader& reader, std::uint32_t device) {
  return MakeViewport(ReadGuestShaderReference(reader, device));
}

NativeViewport ReadNativeDeviceViewport(const NativeSceneCpuWindow<GuestReader>& window, std::uint32_t device) {
  return MakeViewport(ReadGuestShaderReference(window, device));
}

namespace {

// Steps 3 to 6: the 248 bytes from the target words hold the viewport and
// the word at +0x2FF0.
NativeDeviceDrawState ReadDrawBlock(const NativeSceneCpuWindow<GuestReader>& window, std::uint32_t device,
                                    const NativeRenderWords& words) {
  // The render words are an argument, so the caller has fetched them before this test: a device
  // from 0xFFFFD078 up can have them read and still throw here.
  if (device >= kLastDrawDevice) ThrowOverflow();
  const std::uint8_t* block = window.Bytes(device + kTargetWords, kTargetBlockSize);
  NativeDeviceDrawState state;
  state.words = words;
  state.viewport = ReadGuestWords10InWindow(window, device + kViewport);
  // Taken from the render words passed in and not from the block, so the enable has the same
  // source as `state.words`.
  state.scissor_enabled = words[5] != 0 ? 1 : 0;
  state.target0_word = kuv::LoadBE32(block);
  // 0x2FF0 - 0x2F88 = 0x68, so this is the word 104 bytes into the block, well within its 248.
  state.device_word_2ff0 = kuv::LoadBE32(block + (kDeviceWord2FF0 - kTargetWords));
  return state;
}

}  // namespace

NativeDeviceDrawState ReadGuestDeviceDrawState(const NativeSceneCpuWindow<GuestReader>& window, std::uint32_t device) {
  // A looser bound than ReadDrawBlock's, tested first because the live render words are read
  // before that function's own test can run.
  if (device >= kLastLiveDrawDevice) ThrowOverflow();
  return ReadDrawBlock(window, device, ReadGuestDeviceRenderWords(window, device));
}

NativeDeviceDrawState ReadNativeDeviceDrawState(const NativeSceneCpuWindow<GuestReader>& window,
                                                std::uint32_t device) {
  // With owned off the whole state comes from the device, and the words handed to the audit are
  // the very ones returned, so no second read can differ from them.
  if (!FLAGS_qel_native_owned_render_state_storage_()) {
    NativeDeviceDrawState state = ReadGuestDeviceDrawState(window, device);
    AuditNativeRenderState(Publications(), device, state.words);
    return state;
  }
  return ReadDrawBlock(window, device, AuditNativeRenderStateOwnership(window, device));
}

}  // namespace qel::native
