/*
 * Reads what a draw item's material binds and converts it to the form the replay applies.
 * ReadNativeReplayBindEffects fetches the material bindings first, since the effects are read
 * against them, then ToNativeReplayBindEffects checks and converts the records in order. A record
 * out of range throws, so no partial result is returned. The read counter is shared by the whole
 * process and serves logging alone.
 */
#include "native_graphics/hooks/draw/native_replay_bind_effects.h"

#include <atomic>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/draw/native_material_operations.h"
#include "native_graphics/hooks/scene/native_static_group_material_bindings.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kRegisters = 256;
constexpr std::uint32_t kSamplerSlots = 16;

std::atomic<std::uint64_t> g_reads{0};

NativeReplayConstant Constant(const NativeStaticWorldConstantRecord& record) {
  if (record.kind > 1) throw std::runtime_error("native bind effects constant stage");
  // The offset is tested before the subtraction, which therefore cannot wrap: offset 250 with size
  // 6 ends at the last register and passes, while size 7 throws.
  if (record.size == 0 || record.offset >= kRegisters || record.size > kRegisters - record.offset) {
    throw std::runtime_error("native bind effects constant range");
  }
  return {record.kind, record.live, record.offset, record.size, record.value, record.mask};
}

NativeReplayTexture Texture(const NativeStaticWorldTextureRecord& record) {
  const std::uint32_t slot = record.first_word;
  if (slot >= kSamplerSlots) throw std::runtime_error("native bind effects texture slot");
  NativeActivationTexture binding;
  // The guest record has one slot number, used for the texture and its sampler alike; the sampler
  // override is computed from this temporary binding.
  binding.slot = slot;
  binding.sampler_slot = slot;
  binding.descriptor = {record.words[0], record.words[1], record.words[2], record.words[3]};
  NativeReplayTexture texture;
  texture.indirect = record.stage == 1;
  texture.slot = slot;
  texture.texture = record.texture;
  texture.has_sampler = true;
  texture.sampler = NativeActivationSamplerOverride(binding);
  return texture;
}

}  // namespace

NativeReplayBindEffects ToNativeReplayBindEffects(const NativeStaticWorldBindEffects& effects) {
  NativeReplayBindEffects out;
  out.stages = effects.stages;
  out.constants.reserve(effects.constants.size());
  for (const NativeStaticWorldConstantRecord& record : effects.constants) out.constants.push_back(Constant(record));
  out.textures.reserve(effects.textures.size());
  for (const NativeStaticWorldTextureRecord& record : effects.textures) out.textures.push_back(Texture(record));
  return out;
}

NativeReplayBindEffects ReadNativeReplayBindEffects(const GuestReader& reader, std::uint32_t draw_item,
                                                    std::uint32_t device, const NativeSceneGroupMaterial& program) {
  // The effects are the item's material's alone; the cache keys them by
  // device and program.
  (void)device;
  (void)program;
  const NativeStaticGroupMaterialBindings bindings = ReadNativeStaticGroupMaterialBindings(reader, draw_item);
  NativeReplayBindEffects effects =
      ToNativeReplayBindEffects(ReadNativeStaticWorldBindEffects(reader, draw_item, bindings));
  // fetch_add returns the earlier value, hence the added one. Relaxed order is enough because the
  // counter guards no other data. Reads 1 to 4 are logged, then every thousandth; a read that
  // throws is not counted.
  const std::uint64_t reads = g_reads.fetch_add(1, std::memory_order_relaxed) + 1;
  if (reads < 5 || reads % 1000 == 0) {
    kuv::GetLogger("core")->info("Native bind effects: item={:#x} shader={:#x} constants={} textures={} reads={}",
                                 draw_item, bindings.shader_identity, effects.constants.size(), effects.textures.size(),
                                 reads);
  }
  return effects;
}

}  // namespace qel::native
