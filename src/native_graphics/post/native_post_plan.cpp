/*
 * Resolves planned passes into records with named textures, samplers and constants, then feeds
 * them to a sink in order. RecordNativePostFromGuest runs the whole path: tone constants, input,
 * plan, draw. PlanNativePostInto builds the finish plan inside the native plan and resolves from
 * there, so a reused plan keeps its buffers on both levels. Technique samplers come last, since
 * resolving a pass leaves them alone. Drawing changes nothing in the plan but history_held.
 */
#include "native_graphics/post/native_post_plan.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <utility>

#include "native_graphics/post/native_post_samplers.h"

namespace qel::native {
namespace {

// A zero target texture would match any binding whose texture is zero, so both callers rule that
// out first.
bool ReadsOwnTarget(const NativePostPass& pass) {
  return std::any_of(pass.textures.begin(), pass.textures.end(),
                     [&](const NativePostTexture& t) { return t.texture == pass.target_texture; });
}

// DownsampleTone reads its target's earlier content as the tone history, and BlurH blurs the blur
// target in place.
bool MayReadOwnTargetKind(PostPassKind kind) {
  return kind == PostPassKind::DownsampleTone || kind == PostPassKind::BlurH;
}

}  // namespace

// Also true when the pass does not read its own target at all; false is left for a pass that reads
// it and is of another kind.
bool NativePostPass::MaySampleOwnTarget() const {
  if (is_screen || target_texture == 0 || !ReadsOwnTarget(*this)) return true;
  return MayReadOwnTargetKind(kind);
}

const NativePostTechniqueSampler* NativePostPass::FindTechniqueSampler(const std::string& name) const {
  // Searched from the back, so the last entry of a repeated name wins. The pointer returned is
  // good only until technique_samplers changes.
  for (auto it = technique_samplers.rbegin(); it != technique_samplers.rend(); ++it) {
    if (it->name == name) return &*it;
  }
  return nullptr;
}

namespace {

// The next entry of a list being rebuilt: an old one while there are any,
// so its name's and values' buffers are kept.
template <class T>
T& NextEntry(std::vector<T>& list, std::size_t& used) {
  if (used == list.size()) list.emplace_back();
  return list[used++];
}

void SetToneConstant(std::vector<NativePostConstant>& constants, std::size_t& used, const char* name,
                     const PostFloat4& value) {
  NativePostConstant& constant = NextEntry(constants, used);
  constant.name.assign(name);
  constant.values.assign(value.begin(), value.end());
}

// Pass i of the plan from its planned pass; the technique samplers are left
// as they are.
void ResolvePass(const PostPlannedPass& planned, std::size_t i, bool is_screen, const PostToneConstants& tone,
                 NativePostPass& pass) {
  const char* kind_name = PostPassKindName(planned.kind);
  // The Bloom kind, a zero target address and the last position must all hold or all fail. The
  // test comes before the first write to `pass`, so a pass rejected here keeps its old content.
  if ((planned.kind == PostPassKind::Bloom) != is_screen || (planned.target_address == 0) != is_screen ||
      !planned.quad || planned.technique == 0 || planned.width <= 0 || planned.height <= 0) {
    throw std::runtime_error(
        fmt::format("native post: pass {} ({}) has no target, extent, quad or technique", i, kind_name));
  }
  pass.kind = planned.kind;
  pass.index = i;
  pass.target_address = planned.target_address;
  pass.target_texture = planned.target_texture;
  pass.width = planned.width;
  pass.height = planned.height;
  pass.is_screen = is_screen;
  pass.technique = planned.technique;
  pass.quad = *planned.quad;
  std::size_t textures = 0;
  std::size_t samplers = 0;
  std::size_t constants = 0;
  for (const PostBinding& binding : planned.bindings) {
    switch (binding.kind) {
      case PostBindingKind::Texture: {
        // Limits the search to entries written in this rebuild; those beyond `textures` are left
        // from the previous plan and may carry the same names.
        const auto end = pass.textures.begin() + static_cast<std::ptrdiff_t>(textures);
        auto same = std::find_if(pass.textures.begin(), end,
                                 [&](const NativePostTexture& t) { return t.name == binding.name; });
        if (same != end) {
          // A repeated texture name replaces the earlier word and does not raise the count, so the
          // last binding wins.
          same->texture = binding.texture;
        } else {
          NativePostTexture& texture = NextEntry(pass.textures, textures);
          texture.name.assign(binding.name);
          texture.texture = binding.texture;
        }
        break;
      }
      case PostBindingKind::Sampler: {
        // The one value is the LOD bias, stored as float bits.
        if (binding.values.size() != 1) {
          throw std::runtime_error(fmt::format("native post: sampler {} has no value", binding.name));
        }
        NativePostSampler& sampler = NextEntry(pass.samplers, samplers);
        sampler.name.assign(binding.name);
        sampler.mip_filter = binding.mip_filter;
        sampler.min_filter = binding.min_filter;
        sampler.mag_filter = binding.mag_filter;
        sampler.lod_bias = std::bit_cast<float>(binding.values[0]);
        break;
      }
      case PostBindingKind::Constant: {
        // The blur table's 60 words pass as 15 float4s and the downsample offsets' 16 words as
        // four.
        if (binding.values.empty() || binding.values.size() % 4 != 0) {
          throw std::runtime_error(fmt::format("native post: {} {} is not whole float4s", kind_name, binding.name));
        }
        NativePostConstant& constant = NextEntry(pass.constants, constants);
        constant.name.assign(binding.name);
        constant.values.resize(binding.values.size());
        for (std::size_t k = 0; k < binding.values.size(); ++k) {
          constant.values[k] = std::bit_cast<float>(binding.values[k]);
        }
        break;
      }
      default:
        break;
    }
  }
  // Every pass gets the four tone constants after its own, whatever its kind: a downsample ends
  // with five constants, the bloom with four.
  SetToneConstant(pass.constants, constants, "g_PostEffect_MiddleGray", tone.middle_gray);
  SetToneConstant(pass.constants, constants, "g_PostEffect_LuminanceWhite", tone.luminance_white);
  SetToneConstant(pass.constants, constants, "g_PostEffect_ToneMap", tone.tone_map);
  SetToneConstant(pass.constants, constants, "g_PostEffect_LuminanceVector", tone.luminance_vector);
  // Cuts off entries of the previous plan. This has to precede the test below, which scans the
  // whole texture list and could otherwise hit a stale one.
  pass.textures.resize(textures);
  pass.samplers.resize(samplers);
  pass.constants.resize(constants);
  if (!is_screen && pass.target_texture != 0 && ReadsOwnTarget(pass) && !MayReadOwnTargetKind(pass.kind)) {
    throw std::runtime_error(fmt::format("native post: pass {} ({}) reads its own target's texture {:#x}", i,
                                         kind_name, pass.target_texture));
  }
}

// The plan of `finish` written over `plan` (`finish` may be the plan's own).
void BuildNativePostPlanOver(const PostFinishPlan& finish, const PostToneConstants& tone, NativePostPlan& plan) {
  // Ten is the length of a plan with one pyramid level: levels + 9.
  if (finish.passes.size() < 10 || finish.passes.back().kind != PostPassKind::Bloom) {
    throw std::runtime_error(
        fmt::format("native post: {} planned passes do not end with the bloom", finish.passes.size()));
  }
  RequireFiniteToneConstants(tone, "native post");
  // PlanNativePostInto passes the plan's own `finish`, which then needs no copy.
  if (&plan.finish != &finish) plan.finish = finish;
  plan.tone = tone;
  plan.history_held = false;
  // Surviving passes keep their buffers. If ResolvePass throws midway, the plan is part new and
  // part old and must not be drawn.
  plan.passes.resize(finish.passes.size());
  for (std::size_t i = 0; i < finish.passes.size(); ++i) {
    ResolvePass(plan.finish.passes[i], i, i + 1 == finish.passes.size(), tone, plan.passes[i]);
  }
}

}  // namespace

NativePostPlan BuildNativePostPlan(const PostFinishPlan& finish, const PostToneConstants& tone) {
  NativePostPlan plan;
  BuildNativePostPlanOver(finish, tone, plan);
  return plan;
}

NativePostPlan PlanNativePost(PostFinishInput input, const PostToneConstants& tone, const PostGuestMemory* memory) {
  NativePostPlan plan;
  PlanNativePostInto(std::move(input), tone, memory, plan);
  return plan;
}

void PlanNativePostInto(PostFinishInput input, const PostToneConstants& tone, const PostGuestMemory* memory,
                        NativePostPlan& plan) {
  // Overwrites the tone fields of the by-value copy, so the plan's live tone agrees with the
  // constants given to each pass. It precedes the build because validation there tests these
  // values.
  input.live_tone = {tone.middle_gray[0], tone.luminance_white[0], tone.tone_map[0]};
  input.live_tone_present = true;
  input.tone_source = 2;
  BuildPostFinishPlanInto(input, plan.finish);
  BuildNativePostPlanOver(plan.finish, tone, plan);
  if (memory != nullptr) {
    ResolvePostTechniqueSamplers(plan, *memory);
  } else {
    // A reused plan may still hold samplers resolved for an earlier frame; without guest memory
    // they are dropped.
    for (NativePostPass& pass : plan.passes) pass.technique_samplers.clear();
  }
}

void DrawNativePostPlan(NativePostSink& sink, NativePostPlan& plan, bool hold_history) {
  for (const NativePostPass& pass : plan.passes) {
    // The sink is asked only when holding is requested and the pass is DownsampleTone; if it
    // declines, the pass is drawn as usual. A plan with one pyramid level has no such pass, so
    // history_held stays false.
    if (hold_history && pass.kind == PostPassKind::DownsampleTone && sink.HoldHistory(pass)) {
      plan.history_held = true;
      continue;
    }
    sink.Draw(pass);
  }
}

NativePostPlan RecordNativePostPlan(NativePostSink& sink, PostFinishInput input, const PostToneConstants& tone,
                                    bool hold_history, const PostGuestMemory* memory) {
  NativePostPlan plan = PlanNativePost(std::move(input), tone, memory);
  // Planning, guest reads included, is complete by now, so a throw from it leaves the sink without
  // a single draw.
  DrawNativePostPlan(sink, plan, hold_history);
  return plan;
}

NativePostPlan RecordNativePostFromGuest(NativePostSink& sink, const PostGuestMemory& memory, std::uint32_t owner,
                                         bool hold_history) {
  // Read once and used twice: for the live tone in the input and for the constants of each pass.
  const PostToneConstants tone = ReadSharedToneConstants(memory);
  PostFinishInput input = ReadPostFinishInput(memory, owner, tone);
  return RecordNativePostPlan(sink, std::move(input), tone, hold_history, &memory);
}

}  // namespace qel::native
