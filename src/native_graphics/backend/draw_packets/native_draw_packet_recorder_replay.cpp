// Replay of one packet onto a device recorder: only what differs from the
// packet replayed before it on the same recorder is sent again.

#include <algorithm>
#include <cstring>
#include <span>
#include <stdexcept>

#include "native_graphics/backend/draw_packets/native_draw_packet_recorder_impl.h"

namespace qel::native {
namespace {

// Compares by float value, not by bits: 0.0 and -0.0 count as the same factor, while a NaN never
// equals itself and so is sent again each time.
bool SameFactor(const std::array<float, 4>& a, const std::array<float, 4>& b) { return a == b; }

// Compares pointers, not the contents of the targets. ReplayState uses the result to rebind
// targets and ReplayTables to resend textures, so both must keep using the same test.
bool TargetsDiffer(const NativeRecordedState& a, const NativeRecordedState& b) {
  return a.render_targets != b.render_targets || a.render_target_count != b.render_target_count ||
         a.depth_target != b.depth_target;
}

// A target cannot be sampled while it is bound for output.
NativeBackendTexture* UnlessBoundAsTarget(const NativeRecordedState& state, NativeBackendTexture* texture) {
  if (texture == nullptr) return nullptr;
  // The match is on the texture behind the target, since a target and a texture are separate
  // objects that can share one resource.
  for (NativeBackendRenderTarget* target : state.render_targets) {
    if (target != nullptr && target->Texture() == texture) return nullptr;
  }
  if (state.depth_target != nullptr && state.depth_target->Texture() == texture) return nullptr;
  return texture;
}

// Sends the parts of the state that differ from the base; a null base means nothing is known about
// the recorder, so every part that is set goes out.
void ReplayState(NativeBackendRecorder& recorder, const NativeDrawPacket& packet, const NativeDrawPacket* base) {
  const NativeRecordedState& now = *packet.state;
  const NativeRecordedState* before = base != nullptr ? base->state : nullptr;

  bool factor_changed = false;
  if (before == nullptr || before->pipeline != now.pipeline) {
    // The variant is chosen by the packet, not by the state, so the state's pipeline pointer alone
    // does not tell what an instanced packet left bound.
    NativeBackendPipeline* pipeline = packet.instance_data != nullptr ? now.pipeline->instanced_variant : now.pipeline;
    recorder.SetPipeline(*pipeline);
    if (now.topology_set) recorder.SetTopology(static_cast<NativeBackendTopology>(now.topology));
    // A pipeline switch sends the topology and blend factor again even when they equal the base's
    // values.
    factor_changed = true;
  } else if (now.topology_set && (!before->topology_set || before->topology != now.topology)) {
    recorder.SetTopology(static_cast<NativeBackendTopology>(now.topology));
  }

  if (now.blend_factor_set &&
      (factor_changed || !before->blend_factor_set || !SameFactor(before->blend_factor, now.blend_factor))) {
    recorder.SetBlendFactor(now.blend_factor[0], now.blend_factor[1], now.blend_factor[2], now.blend_factor[3]);
  }
  if (before == nullptr || TargetsDiffer(*before, now)) {
    recorder.SetRenderTargets(std::span(now.render_targets.data(), now.render_target_count), now.depth_target);
  }
  // Compared as raw bytes, so a different encoding of an equal value costs one extra call but a
  // change is never missed.
  if (now.viewport_set && (before == nullptr || !before->viewport_set ||
                           std::memcmp(&before->viewport, &now.viewport, sizeof now.viewport) != 0)) {
    recorder.SetViewport(now.viewport);
  }
}

void ReplayTables(NativeBackendRecorder& recorder, const NativeRecordedState& now, const NativeRecordedState* before,
                  std::uint32_t stage) {
  const auto shader_stage = static_cast<NativeShaderStage>(stage);
  // What a slot receives depends on the targets too. If the base drew into texture T while slot 2
  // held T, null was sent; when the next state keeps T in slot 2 but drops it as a target, the
  // pointers match, yet T must be sent now.
  const bool targets_differ = before == nullptr || TargetsDiffer(*before, now);
  // The larger count covers slots that only the base used: with 5 before and 3 now, slots 3 and 4
  // are visited too, so the base's textures do not linger there.
  const std::uint32_t textures = std::max(now.texture_counts[stage], before ? before->texture_counts[stage] : 0u);
  for (std::uint32_t slot = 0; slot < textures; ++slot) {
    NativeBackendTexture* texture = now.textures[stage][slot];
    if (before == nullptr || targets_differ || before->textures[stage][slot] != texture) {
      recorder.SetTextures(shader_stage, slot, UnlessBoundAsTarget(now, texture));
    }
  }
  const std::uint32_t samplers = std::max(now.sampler_counts[stage], before ? before->sampler_counts[stage] : 0u);
  for (std::uint32_t slot = 0; slot < samplers; ++slot) {
    NativeBackendSampler* sampler = now.samplers[stage][slot];
    if (before == nullptr || before->samplers[stage][slot] != sampler) {
      recorder.SetSamplers(shader_stage, slot, sampler);
    }
  }
}

}  // namespace

// The base must be the packet last replayed on this same recorder, or null. RunJob passes null for
// the first packet of a job and after an instanced packet, and everything the packet carries is
// then sent.
void ReplayDrawPacket(NativeBackendRecorder& recorder, const NativeDrawPacket& packet, const NativeDrawPacket* base) {
  // An instanced packet binds another pipeline variant, so a comparison with the base's state
  // could wrongly skip SetPipeline.
  if (packet.instance_data != nullptr) base = nullptr;
  // Checked before the first call, so a rejected packet records nothing. RunJob stores the
  // exception in its job and replays no further packets of it.
  if (packet.state == nullptr || packet.state->pipeline == nullptr) {
    throw std::runtime_error("draw packet has no pipeline");
  }
  // A shared state pointer skips the whole state, textures and samplers included, so a state must
  // not change once a packet refers to it.
  const bool state_changed = base == nullptr || base->state != packet.state;
  if (state_changed) ReplayState(recorder, packet, base);
  // After the rest of the state, where the state's own scissor came before.
  if (base == nullptr || !(base->scissor == packet.scissor)) {
    recorder.SetScissor(packet.scissor.rect, packet.scissor.enabled);
  }

  for (std::uint32_t slot = 0; slot < kPacketStreams; ++slot) {
    const NativeDrawStream& stream = packet.bindings.streams[slot];
    // An empty stream is skipped, not unbound: the buffer of an earlier packet stays in that slot.
    if (stream.Empty() || (base != nullptr && base->bindings.streams[slot] == stream)) continue;
    if (stream.transient != nullptr) {
      recorder.SetTransientVertices(slot, *stream.transient, stream.stride);
    } else {
      recorder.SetVertexBuffer(slot, *stream.buffer, stream.stride, stream.offset);
    }
  }
  const NativeDrawIndexBinding& index = packet.bindings.index;
  if (index.buffer != nullptr && (base == nullptr || base->bindings.index != index)) {
    recorder.SetIndexBuffer(*index.buffer, index.indices32, index.offset);
  }

  for (std::uint32_t stage = 0; stage < kPacketStages; ++stage) {
    for (std::uint32_t slot = 0; slot < kPacketConstantSlots; ++slot) {
      NativeConstantBlock* block = packet.bindings.constants[stage][slot];
      // Blocks are compared by address, so new constants must come in a new block to be noticed.
      if (block != nullptr && (base == nullptr || base->bindings.constants[stage][slot] != block)) {
        recorder.SetConstantBlock(static_cast<NativeShaderStage>(stage), slot, *block);
      }
    }
    // Runs after ReplayState has bound the new targets and uses the same base state for its
    // comparison.
    if (state_changed) ReplayTables(recorder, *packet.state, base != nullptr ? base->state : nullptr, stage);
  }

  if (packet.instance_data != nullptr) {
    recorder.SetTransientVertices(kInstanceStream, *packet.instance_data, kInstanceBlockBytes);
  }
  // The draw comes last because it uses whatever has been bound by then.
  if (packet.indexed) {
    recorder.DrawIndexedInstanced(packet.count, packet.instances, packet.start, packet.base_vertex,
                                  packet.first_instance);
  } else {
    recorder.Draw(packet.count, packet.start);
  }
}

}  // namespace qel::native
