#include "native_graphics/post/native_post_plan.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <utility>

#include "native_graphics/post/native_post_samplers.h"

namespace qel::native {
namespace {

bool ReadsOwnTarget(const NativePostPass& pass) {
  return std::any_of(pass.textures.begin(), pass.textures.end(),
                     [&](const NativePostTexture& t) { return t.texture == pass.target_texture; });
}

bool MayReadOwnTargetKind(PostPassKind kind) {
  return kind == PostPassKind::DownsampleTone || kind == PostPassKind::BlurH;
}

}  // namespace

bool NativePostPass::MaySampleOwnTarget() const {
  if (is_screen || target_texture == 0 || !ReadsOwnTarget(*this)) return true;
  return MayReadOwnTargetKind(kind);
}

const NativePostTechniqueSampler* NativePostPass::FindTechniqueSampler(const std::string& name) const {
  for (auto it = technique_samplers.rbegin(); it != technique_samplers.rend(); ++it) {
    if (it->name == name) return &*it;
  }
  return nullptr;
}

NativePostPlan BuildNativePostPlan(const PostFinishPlan& finish, const PostToneConstants& tone) {
  if (finish.passes.size() < 10 || finish.passes.back().kind != PostPassKind::Bloom) {
    throw std::runtime_error(
        fmt::format("native post: {} planned passes do not end with the bloom", finish.passes.size()));
  }
  RequireFiniteToneConstants(tone, "native post");
  NativePostPlan plan;
  plan.finish = finish;
  plan.tone = tone;
  plan.passes.reserve(finish.passes.size());
  for (std::size_t i = 0; i < finish.passes.size(); ++i) {
    const PostPlannedPass& planned = finish.passes[i];
    const bool is_screen = i + 1 == finish.passes.size();
    const char* kind_name = PostPassKindName(planned.kind);
    if ((planned.kind == PostPassKind::Bloom) != is_screen || (planned.target_address == 0) != is_screen ||
        !planned.quad || planned.technique == 0 || planned.width <= 0 || planned.height <= 0) {
      throw std::runtime_error(
          fmt::format("native post: pass {} ({}) has no target, extent, quad or technique", i, kind_name));
    }
    NativePostPass pass;
    pass.kind = planned.kind;
    pass.index = i;
    pass.target_address = planned.target_address;
    pass.target_texture = planned.target_texture;
    pass.width = planned.width;
    pass.height = planned.height;
    pass.is_screen = is_screen;
    pass.technique = planned.technique;
    pass.quad = *planned.quad;
    // The bindings and the four tone constants, without regrowth.
    pass.constants.reserve(planned.bindings.size() + 4);
    pass.textures.reserve(planned.bindings.size());
    for (const PostBinding& binding : planned.bindings) {
      switch (binding.kind) {
        case PostBindingKind::Texture: {
          auto same = std::find_if(pass.textures.begin(), pass.textures.end(),
                                   [&](const NativePostTexture& t) { return t.name == binding.name; });
          if (same != pass.textures.end()) {
            same->texture = binding.texture;
          } else {
            pass.textures.push_back({binding.name, binding.texture});
          }
          break;
        }
        case PostBindingKind::Sampler:
          if (binding.values.size() != 1) {
            throw std::runtime_error(fmt::format("native post: sampler {} has no value", binding.name));
          }
          pass.samplers.push_back({binding.name, binding.mip_filter, binding.min_filter, binding.mag_filter,
                                   std::bit_cast<float>(binding.values[0])});
          break;
        case PostBindingKind::Constant: {
          if (binding.values.empty() || binding.values.size() % 4 != 0) {
            throw std::runtime_error(
                fmt::format("native post: {} {} is not whole float4s", kind_name, binding.name));
          }
          NativePostConstant constant{binding.name, {}};
          constant.values.reserve(binding.values.size());
          for (const std::uint32_t word : binding.values) constant.values.push_back(std::bit_cast<float>(word));
          pass.constants.push_back(std::move(constant));
          break;
        }
        default:
          break;
      }
    }
    const auto add_tone = [&](const char* name, const PostFloat4& value) {
      pass.constants.push_back({name, {value.begin(), value.end()}});
    };
    add_tone("g_PostEffect_MiddleGray", tone.middle_gray);
    add_tone("g_PostEffect_LuminanceWhite", tone.luminance_white);
    add_tone("g_PostEffect_ToneMap", tone.tone_map);
    add_tone("g_PostEffect_LuminanceVector", tone.luminance_vector);
    if (!is_screen && pass.target_texture != 0 && ReadsOwnTarget(pass) && !MayReadOwnTargetKind(pass.kind)) {
      throw std::runtime_error(fmt::format("native post: pass {} ({}) reads its own target's texture {:#x}", i,
                                           kind_name, pass.target_texture));
    }
    plan.passes.push_back(std::move(pass));
  }
  return plan;
}

NativePostPlan PlanNativePost(PostFinishInput input, const PostToneConstants& tone, const PostGuestMemory* memory) {
  input.live_tone = {tone.middle_gray[0], tone.luminance_white[0], tone.tone_map[0]};
  input.live_tone_present = true;
  input.tone_source = 2;
  const PostFinishPlan finish = BuildPostFinishPlan(input);
  NativePostPlan plan = BuildNativePostPlan(finish, tone);
  if (memory != nullptr) ResolvePostTechniqueSamplers(plan, *memory);
  return plan;
}

void DrawNativePostPlan(NativePostSink& sink, NativePostPlan& plan, bool hold_history) {
  for (const NativePostPass& pass : plan.passes) {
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
  DrawNativePostPlan(sink, plan, hold_history);
  return plan;
}

NativePostPlan RecordNativePostFromGuest(NativePostSink& sink, const PostGuestMemory& memory, std::uint32_t owner,
                                         bool hold_history) {
  const PostToneConstants tone = ReadSharedToneConstants(memory);
  PostFinishInput input = ReadPostFinishInput(memory, owner, tone);
  return RecordNativePostPlan(sink, std::move(input), tone, hold_history, &memory);
}

}  // namespace qel::native
