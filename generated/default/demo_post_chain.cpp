// The demo title's post chain: the finish stage (0x820B0B80) runs the
// chain loop (0x820B09B0) over the post owner's targets, then sets the
// bloom's parameters and draws its quad through 0x821A8F20. Each pass
// begins its target, sets its parameters through the effect setters,
// steps its technique and draws one quad through the 2D quad routine
// (0x821A79B8), which draws it with the immediate draw 0x821FD8F8.

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string_view>

#include "demo_guest_calls.h"
#include "demo_post_effect.h"
#include "demo_scene_copy.h"
#include "guest_records.h"
#include "guest_records_declarations.h"
#include "demo_full_scene.h"
#include "guest_records_full_scene.h"
#include "guest_records_scene_draw.h"
#include "guest_records_post.h"
#include "guest_records_post_chain.h"
#include "qelvane_image.h"


namespace qel::demo {
namespace {

constexpr std::uint32_t kFinishStage = 0x820B0B80;
constexpr std::uint32_t kChainLoop = 0x820B09B0;
constexpr std::uint32_t kBloomQuad = 0x821A8F20;
constexpr std::uint32_t kBloomCallReturn = 0x820B0DD0;
constexpr std::uint32_t kBloomQuadReturn = 0x821A8FE4;
constexpr std::uint32_t kTargetBegin = 0x821B8828;
constexpr std::uint32_t kTargetEnd = 0x821B88B0;
constexpr std::uint32_t kVectorSetter = 0x821BCD58;
constexpr std::uint32_t kTextureSetter = 0x821BCE98;
constexpr std::uint32_t kSamplerSetter = 0x821BCF28;
constexpr std::uint32_t kTechniqueStep = 0x821B94E8;
constexpr std::uint32_t k2DQuad = 0x821A79B8;
constexpr std::uint32_t kImmediateDraw = 0x821FD8F8;
constexpr std::uint32_t kDeclarationSetter = 0x82149A90;
constexpr std::uint32_t kQuadPrimitive = 13;
// The post's alpha word: alpha test off (bit 3), function 7, "always".
constexpr std::uint32_t kPostAlphaControl = 7;

// The loop's frame: the name string object, the quad, a long name, values.
constexpr std::uint32_t kFrameSize = 0x200;
constexpr std::uint32_t kFrameName = 0x50;
constexpr std::uint32_t kFrameQuad = 0x70;
constexpr std::uint32_t kFrameLongName = 0xB0;
constexpr std::uint32_t kFrameValues = 0x100;
constexpr std::uint32_t kFinishFrameSize = 0x200;

// The screen owner's size and scene texture.
constexpr std::uint32_t kScreenOwnerWord = 0x8257BFB4;
constexpr std::uint32_t kScreenWidth = 0x54;
constexpr std::uint32_t kScreenHeight = 0x58;
constexpr std::uint32_t kScreenSceneTexture = 0x68;

// Effect slots: mono, downsample-tone, downsample, tone, blur.
constexpr std::uint32_t kMonoEffect = 0x30;
constexpr std::uint32_t kDownsampleToneEffect = 0x4C;
constexpr std::uint32_t kDownsampleEffect = 0x68;
constexpr std::uint32_t kToneEffect = 0x84;
constexpr std::uint32_t kBlurEffect = 0xA0;

constexpr std::array<std::uint32_t, 8> kGaussWeights = {0x3E2A3722, 0x3E21044F, 0x3E084C3C, 0x3DCE7B4E,
                                                        0x3D8BF48B, 0x3D29C638, 0x3CB84A06, 0x3C330210};

enum Kind : std::uint32_t { kDownsample = 0, kMono = 1, kDownsampleTone = 2, kTone = 3, kBlurH = 4, kBlurV = 5 };

// The loop's call sites per pass kind: begin, setters, technique, quad, end.
struct Sites {
  std::uint32_t begin;
  std::array<std::uint32_t, 3> setters;
  std::uint32_t technique;
  std::uint32_t quad;
  std::uint32_t end;
};
constexpr std::array<Sites, 6> kSites = {{
    {0x820B02F4, {0x820B0454, 0x820B047C, 0}, 0x820B048C, 0x820B04A4, 0x820B04AC},
    {0x820B02F4, {0x820B0400, 0x820B0428, 0}, 0x820B048C, 0x820B04A4, 0x820B04AC},
    {0x820B02F4, {0x820B0324, 0x820B036C, 0x820B03B0}, 0x820B048C, 0x820B04A4, 0x820B04AC},
    {0x820B0578, {0x820B059C, 0x820B05E4, 0x820B062C}, 0x820B0654, 0x820B0668, 0x820B0670},
    {0x820B0780, {0x820B07BC, 0x820B0814, 0}, 0x820B0888, 0x820B089C, 0x820B08A4},
    {0x820B08D8, {0x820B0908, 0x820B0958, 0}, 0x820B0980, 0x820B0994, 0x820B099C},
}};
// The finish stage's own bloom setters and technique step.
constexpr std::array<std::uint32_t, 5> kBloomSetterSites = {0x820B0C44, 0x820B0C6C, 0x820B0C98, 0x820B0CC0, 0x820B0CEC};
constexpr std::uint32_t kBloomTechniqueSite = 0x820B0D00;

std::uint32_t Bits(float value) { return std::bit_cast<std::uint32_t>(value); }
float Float(std::uint8_t* base, std::uint32_t address) { return std::bit_cast<float>(PPC_LOAD_U32(address)); }

struct Target {
  std::uint32_t address = 0;
  std::uint32_t texture = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float texel_x = 0.0f;
  float texel_y = 0.0f;
};

Target ReadTarget(std::uint8_t* base, std::uint32_t address) {
  return {address,
          PPC_LOAD_U32(address + 0x04),
          PPC_LOAD_U32(address + 0x18),
          PPC_LOAD_U32(address + 0x1C),
          Float(base, address + 0x20),
          Float(base, address + 0x24)};
}

// The guest string object at `at`: up to 15 characters inline, longer ones
// at `long_text` with their address at +4; size at +0x14, capacity at +0x18.
void StoreName(std::uint8_t* base, std::uint32_t at, std::uint32_t long_text, std::string_view name) {
  for (std::uint32_t i = 0; i < 0x20; i += 4) PPC_STORE_U32(at + i, 0);
  const auto length = static_cast<std::uint32_t>(name.size());
  const bool inline_text = length < 16;
  const std::uint32_t chars = inline_text ? at + 4 : long_text;
  for (std::uint32_t i = 0; i < length; ++i) PPC_STORE_U8(chars + i, static_cast<std::uint8_t>(name[i]));
  if (!inline_text) {
    PPC_STORE_U8(chars + length, 0);
    PPC_STORE_U32(at + 4, chars);
  }
  PPC_STORE_U32(at + 0x14, length);
  PPC_STORE_U32(at + 0x18, inline_text ? 15 : length);
}

// A full-target quad half a texel in: top-left, top-right, bottom-right,
// bottom-left, each x, y, u, v.
void StoreQuad(std::uint8_t* base, std::uint32_t at, float half_x, float half_y) {
  const float v[16] = {-1.0f, 1.0f,  half_x,        half_y,        1.0f,  1.0f,  1.0f + half_x, half_y,
                       1.0f,  -1.0f, 1.0f + half_x, 1.0f + half_y, -1.0f, -1.0f, half_x,        1.0f + half_y};
  for (std::uint32_t i = 0; i < 16; ++i) PPC_STORE_U32(at + 4 * i, Bits(v[i]));
}

// One pass's guest calls from the loop's frame at r1.
class Pass {
 public:
  Pass(PPCContext& ctx, std::uint8_t* base, Kind kind) : ctx_(ctx), base_(base), sites_(kSites[kind]) {}

  void Begin(std::uint32_t target) {
    target_ = target;
    Call(kTargetBegin, sites_.begin, target);
  }
  void Vector(std::uint32_t effect, std::string_view name, const float* values, std::uint32_t count) {
    std::uint8_t* base = base_;
    for (std::uint32_t i = 0; i < 4 * count; ++i) PPC_STORE_U32(Frame() + kFrameValues + 4 * i, Bits(values[i]));
    Name(name);
    ctx_.r5.u64 = Frame() + kFrameValues;
    ctx_.r6.u64 = count;
    Setter(kVectorSetter, effect);
  }
  void Texture(std::uint32_t effect, std::string_view name, std::uint32_t texture) {
    Name(name);
    ctx_.r5.u64 = texture;
    Setter(kTextureSetter, effect);
  }
  void Sampler(std::uint32_t effect, std::string_view name, float lod_bias) {
    Name(name);
    ctx_.f[1].f64 = static_cast<double>(lod_bias);
    ctx_.r5.u64 = 0;
    ctx_.r6.u64 = 0;
    ctx_.r7.u64 = 0;
    Setter(kSamplerSetter, effect);
  }
  void Technique(std::uint32_t technique) { Call(kTechniqueStep, sites_.technique, technique); }
  void Quad(float half_x, float half_y) {
    std::uint8_t* base = base_;
    StoreQuad(base, Frame() + kFrameQuad, half_x, half_y);
    ctx_.r4.u64 = kQuadPrimitive;
    ctx_.r5.u64 = Frame() + kFrameQuad;
    ctx_.r6.u64 = 1;
    Call(k2DQuad, sites_.quad, PPC_LOAD_U32(kGuestPost2DObjectWord));
  }
  void End() { Call(kTargetEnd, sites_.end, target_); }

 private:
  std::uint32_t Frame() const { return ctx_.r1.u32; }
  void Call(std::uint32_t target, std::uint32_t return_address, std::uint32_t r3) {
    PPCContext& ctx = ctx_;
    std::uint8_t* base = base_;
    const std::uint32_t sp = ctx.r1.u32;
    ctx.r3.u64 = r3;
    PPC_CALL_GUEST(target, return_address);
    ctx.r1.u64 = sp;
  }
  void Setter(std::uint32_t target, std::uint32_t effect) {
    ctx_.r4.u64 = Frame() + kFrameName;
    Call(target, sites_.setters.at(setter_++), effect);
  }
  void Name(std::string_view name) { StoreName(base_, Frame() + kFrameName, Frame() + kFrameLongName, name); }

  PPCContext& ctx_;
  std::uint8_t* base_;
  const Sites& sites_;
  std::uint32_t target_ = 0;
  std::size_t setter_ = 0;
};

std::uint32_t TechniqueOf(std::uint8_t* base, std::uint32_t owner, std::uint32_t effect) {
  return PPC_LOAD_U32(owner + effect + kPostOwnerEffectTechnique);
}

void Downsample(PPCContext& ctx, std::uint8_t* base, std::uint32_t owner, Kind kind, const Target& target,
                float source_width, float source_height, std::uint32_t source) {
  const std::uint32_t slot = kind == kMono ? kMonoEffect : kind == kDownsampleTone ? kDownsampleToneEffect : kDownsampleEffect;
  const std::uint32_t effect = owner + slot;
  const float tx = 1.0f / source_width;
  const float ty = 1.0f / source_height;
  const float offsets[16] = {0.0f, 0.0f, 0.0f, 1.0f, tx, 0.0f, 0.0f, 1.0f, tx, ty, 0.0f, 1.0f, 0.0f, ty, 0.0f, 1.0f};
  Pass pass(ctx, base, kind);
  pass.Begin(target.address);
  pass.Vector(effect, "m_DownsampleUVOffset", offsets, 4);
  pass.Texture(effect, "m_DiffuseTexture0_Sampler", source);
  // The tone target's own content is the tone history.
  if (kind == kDownsampleTone) pass.Texture(effect, "m_OldTone_Sampler", target.texture);
  pass.Technique(TechniqueOf(base, owner, slot));
  pass.Quad(0.5f * tx, 0.5f * ty);
  pass.End();
}

void Blur(PPCContext& ctx, std::uint8_t* base, std::uint32_t owner, bool vertical, const Target& blur,
          const Target& into, const Target& last_first) {
  std::array<float, 60> table{};
  std::size_t n = 0;
  const auto entry = [&](float offset, std::uint32_t weight) {
    const float w = std::bit_cast<float>(kGaussWeights[weight]);
    table[n++] = vertical ? 0.0f : offset;
    table[n++] = vertical ? offset : 0.0f;
    table[n++] = w;
    table[n++] = 1.0f;
  };
  const float step = last_first.texel_x;
  entry(0.0f, 0);
  for (std::uint32_t k = 1; k <= 7; ++k) entry(static_cast<float>(k) * step, k);
  for (std::uint32_t k = 1; k <= 7; ++k) entry(-(static_cast<float>(k) * step), k);
  const std::uint32_t effect = owner + kBlurEffect;
  Pass pass(ctx, base, vertical ? kBlurV : kBlurH);
  pass.Begin(into.address);
  pass.Vector(effect, "m_GaussBlurUVOffset", table.data(), 15);
  pass.Texture(effect, "m_DiffuseTexture0_Sampler", blur.texture);
  pass.Technique(TechniqueOf(base, owner, kBlurEffect));
  pass.Quad(0.5f * last_first.texel_x, 0.5f * last_first.texel_y);
  pass.End();
}

}  // namespace

void WriteDemoPostChainRecords(std::uint8_t* base, bool enabled) {
  GuestRecordWriter(base, kDemoPost2DObjectAddress, kDemoPostChainRangeEnd - kDemoPost2DObjectAddress)
      .Zeros(kDemoPostChainRangeEnd - kDemoPost2DObjectAddress);
  PPC_STORE_U32(kDemoPost2DObjectAddress + kPost2DVertexRecordOffset, kDemoPost2DVertexRecord);
  PPC_STORE_U32(kDemoPost2DObjectAddress + kPost2DDeclarationOffset, kDemoPost2DDeclaration);
  // The vertex record's list holds only itself; the declaration is apart.
  PPC_STORE_U32(kDemoPost2DVertexRecord + 4, kDemoPost2DVertexRecord);
  PPC_STORE_U32(kDemoPost2DDeclaration + 0x1C, 16);
  PPC_STORE_U32(kDemoPostChainEnabledAddress, enabled ? 1 : 0);
  BigEndianWriter list = GuestRecordWriter(base, kDemoPost2DElementsAddress, 3 * kDeclarationElementBytes);
  WriteGuestDeclarationElement(list, 0, kGuestTypeFloat2, kGuestUsagePosition);
  WriteGuestDeclarationElement(list, 8, kGuestTypeFloat2, kGuestUsageTexcoord);
  WriteGuestDeclarationElement(list, 0, 0, 0, 0, kDeclarationEndStream);
}

void DemoFinishStage(PPCContext& ctx, std::uint8_t* base) {
  // Without the post effect the scene goes onto the output as it is.
  if (PPC_LOAD_U32(kDemoPostChainEnabledAddress) == 0) {
    DemoCopySceneToOutput(ctx, base);
    return;
  }
  const std::uint64_t r3 = ctx.r3.u64;
  ctx.r3.u64 = kDemoPostOwnerAddress;
  PPC_CALL_GUEST(kFinishStage, 0x821A5948);
  ctx.r3.u64 = r3;
}

}  // namespace qel::demo

using namespace qel::demo;

// Chain loop: r3 = post owner. Five downsamples of the scene, the second
// pyramid ending in the tone target, tone, and the two blur passes.
PPC_FUNC_IMPL(sub_820B09B0) {
  const std::uint32_t owner = ctx.r3.u32;
  EnterFrame(ctx, base, kFrameSize);
  const std::uint32_t screen = PPC_LOAD_U32(kScreenOwnerWord);
  const float screen_width = static_cast<float>(PPC_LOAD_U32(screen + kScreenWidth));
  const float screen_height = static_cast<float>(PPC_LOAD_U32(screen + kScreenHeight));
  std::uint32_t source = PPC_LOAD_U32(screen + kScreenSceneTexture);
  std::array<Target, 5> first;
  for (std::uint32_t i = 0; i < 5; ++i) first[i] = ReadTarget(base, owner + kPostOwnerFirstTargets + kPostOwnerTargetSize * i);
  float width = screen_width;
  float height = screen_height;
  for (std::uint32_t i = 0; i < 5; ++i) {
    Downsample(ctx, base, owner, kDownsample, first[i], width, height, source);
    source = first[i].texture;
    width *= 0.5f;
    height *= 0.5f;
  }
  const std::uint32_t second = PPC_LOAD_U32(owner + kPostOwnerSecondArray);
  const std::uint32_t levels = PPC_LOAD_U32(owner + kPostOwnerSecondCount);
  Target previous = ReadTarget(base, second);
  Downsample(ctx, base, owner, kMono, previous, static_cast<float>(first[4].width), static_cast<float>(first[4].height),
             first[4].texture);
  for (std::uint32_t i = 1; i < levels; ++i) {
    const Target next = ReadTarget(base, second + kPostOwnerTargetSize * i);
    Downsample(ctx, base, owner, i + 1 == levels ? kDownsampleTone : kDownsample, next,
               static_cast<float>(previous.width), static_cast<float>(previous.height), previous.texture);
    previous = next;
  }
  const std::uint32_t tone_texture = previous.texture;
  const Target blur = ReadTarget(base, owner + kPostOwnerBlur);
  const Target blur_vertical = ReadTarget(base, owner + kPostOwnerBlurVertical);
  {
    const std::uint32_t effect = owner + kToneEffect;
    Pass pass(ctx, base, kTone);
    pass.Begin(blur.address);
    pass.Texture(effect, "m_DiffuseTexture0_Sampler", first[4].texture);
    pass.Texture(effect, "m_Tone_Sampler", tone_texture);
    pass.Sampler(effect, "m_Tone_Sampler", 0.0f);
    pass.Technique(TechniqueOf(base, owner, kToneEffect));
    pass.Quad(0.5f * first[4].texel_x, 0.5f * first[4].texel_y);
    pass.End();
  }
  Blur(ctx, base, owner, false, blur, blur, first[4]);
  Blur(ctx, base, owner, true, blur, blur_vertical, first[4]);
  LeaveFrame(ctx, base, kFrameSize);
}

// Finish stage: r3 = post owner. The chain, then the bloom of the blurred
// light over the scene, tone-mapped, into the bound output. The 2D object
// the quads draw with is named while the stage runs, and the scene's device
// takes the post's alpha word: the test off, its function "always" (which
// no other draw of the title sets), the word before it back at the end.
PPC_FUNC_IMPL(sub_820B0B80) {
  const std::uint32_t owner = ctx.r3.u32;
  EnterFrame(ctx, base, kFinishFrameSize);
  PPC_STORE_U32(ctx.r1.u32 + 0x40, ctx.r31.u32);
  PPC_STORE_U32(ctx.r1.u32 + 0x44, PPC_LOAD_U32(kGuestPost2DObjectWord));
  ctx.r31.u64 = owner;
  PPC_STORE_U32(kGuestPost2DObjectWord, kDemoPost2DObjectAddress);
  const std::uint32_t screen = PPC_LOAD_U32(kScreenOwnerWord);
  const std::uint32_t device = PPC_LOAD_U32(screen + kSceneOwnerDeviceField);
  if (device != 0) {
    PPC_STORE_U32(ctx.r1.u32 + 0x48, PPC_LOAD_U32(device + kDeviceAlphaControlOffset));
    ctx.r3.u64 = device;
    ctx.r4.u64 = kPostAlphaControl;
    PPC_CALL_GUEST(kGuestRenderStateSetters[3], 0x820B0BD8);
    ctx.r3.u64 = owner;
  }
  PPC_CALL_GUEST(kChainLoop, 0x820B0BE4);
  const std::uint32_t scene = PPC_LOAD_U32(screen + kScreenSceneTexture);
  const Target blur_vertical = ReadTarget(base, owner + kPostOwnerBlurVertical);
  const std::uint32_t second = PPC_LOAD_U32(owner + kPostOwnerSecondArray);
  const std::uint32_t levels = PPC_LOAD_U32(owner + kPostOwnerSecondCount);
  const std::uint32_t tone = PPC_LOAD_U32(second + kPostOwnerTargetSize * (levels - 1) + 0x04);
  const std::uint32_t effect = owner + kPostOwnerBloomEffect;
  // The bloom's setters from this stage's frame, in the loop's layout.
  const auto name = [&](std::string_view text) {
    const std::uint32_t at = ctx.r1.u32 + kFrameName;
    StoreName(base, at, ctx.r1.u32 + kFrameLongName, text);
    ctx.r3.u64 = effect;
    ctx.r4.u64 = at;
  };
  const auto texture = [&](std::string_view text, std::uint32_t value, std::uint32_t site) {
    name(text);
    ctx.r5.u64 = value;
    PPC_CALL_GUEST(kTextureSetter, site);
  };
  const auto sampler = [&](std::string_view text, std::uint32_t site) {
    name(text);
    ctx.f[1].f64 = 0.0;
    ctx.r5.u64 = 0;
    ctx.r6.u64 = 0;
    ctx.r7.u64 = 0;
    PPC_CALL_GUEST(kSamplerSetter, site);
  };
  texture("m_DiffuseTexture0_Sampler", scene, kBloomSetterSites[0]);
  texture("m_DiffuseTexture1_Sampler", blur_vertical.texture, kBloomSetterSites[1]);
  sampler("m_DiffuseTexture0_Sampler", kBloomSetterSites[2]);
  texture("m_Tone_Sampler", tone, kBloomSetterSites[3]);
  sampler("m_Tone_Sampler", kBloomSetterSites[4]);
  ctx.r3.u64 = PPC_LOAD_U32(effect + kPostOwnerEffectTechnique);
  PPC_CALL_GUEST(kTechniqueStep, kBloomTechniqueSite);
  // The bloom covers the whole output, depth 0 to 1; the scene's viewport
  // comes back after it.
  if (device != 0) {
    for (std::uint32_t word = 0; word < kDemoViewportWords; ++word) {
      PPC_STORE_U32(kDemoBloomSavedViewportAddress + 4 * word,
                    PPC_LOAD_U32(device + kDeviceViewportBlockOffset + 4 * word));
    }
    GuestRecordWriter(base, kDemoBloomViewportAddress, 4 * kDemoViewportWords)
        .U32(0)
        .U32(0)
        .U32(PPC_LOAD_U32(screen + kScreenWidth))
        .U32(PPC_LOAD_U32(screen + kScreenHeight))
        .F32(0.0f)
        .F32(1.0f);
    ctx.r3.u64 = device;
    ctx.r4.u64 = kDemoBloomViewportAddress;
    PPC_CALL_GUEST(kGuestViewportSetter, 0x820B0D08);
  }
  ctx.r3.u64 = kDemoPost2DObjectAddress;
  PPC_CALL_GUEST(kBloomQuad, kBloomCallReturn);
  if (device != 0) {
    ctx.r3.u64 = device;
    ctx.r4.u64 = kDemoBloomSavedViewportAddress;
    PPC_CALL_GUEST(kGuestViewportSetter, 0x820B0DD8);
    ctx.r3.u64 = device;
    ctx.r4.u64 = PPC_LOAD_U32(ctx.r1.u32 + 0x48);
    PPC_CALL_GUEST(kGuestRenderStateSetters[3], 0x820B0DE0);
  }
  PPC_STORE_U32(kGuestPost2DObjectWord, PPC_LOAD_U32(ctx.r1.u32 + 0x44));
  ctx.r31.u64 = PPC_LOAD_U32(ctx.r1.u32 + 0x40);
  LeaveFrame(ctx, base, kFinishFrameSize);
}

// Bloom quad: r3 = 2D object. One quad over the screen, half a pixel in.
PPC_FUNC_IMPL(sub_821A8F20) {
  const std::uint32_t object = ctx.r3.u32;
  EnterFrame(ctx, base, kFrameSize);
  const std::uint32_t screen = PPC_LOAD_U32(kScreenOwnerWord);
  const float hx = 0.5f * (1.0f / static_cast<float>(PPC_LOAD_U32(screen + kScreenWidth)));
  const float hy = 0.5f * (1.0f / static_cast<float>(PPC_LOAD_U32(screen + kScreenHeight)));
  StoreQuad(base, ctx.r1.u32 + kFrameQuad, hx, hy);
  ctx.r3.u64 = object;
  ctx.r4.u64 = kQuadPrimitive;
  ctx.r5.u64 = ctx.r1.u32 + kFrameQuad;
  ctx.r6.u64 = 1;
  PPC_CALL_GUEST(k2DQuad, kBloomQuadReturn);
  LeaveFrame(ctx, base, kFrameSize);
}

// 2D quad: r3 = 2D object, r4 = primitive, r5 = vertices (x, y, u, v),
// r6 = quads. Drawn on the scene's device with the immediate draw.
PPC_FUNC_IMPL(sub_821A79B8) {
  AddToU32(base, kDemoPostSetterCountsAddress + kPostQuadCount, 1);
  const std::uint32_t device = PPC_LOAD_U32(kDemoSceneOwnerAddress + kSceneOwnerDeviceField);
  if (device == 0) return;
  EnterFrame(ctx, base, 0x60);
  const std::uint32_t object = ctx.r3.u32;
  const std::uint32_t primitive = ctx.r4.u32;
  const std::uint32_t vertices = ctx.r5.u32;
  const std::uint32_t quads = ctx.r6.u32;
  // The quads' declaration is made on the first draw and kept.
  if (PPC_LOAD_U32(object + kPost2DMadeDeclarationOffset) == 0) {
    ctx.r3.u64 = device;
    ctx.r4.u64 = kDemoPost2DElementsAddress;
    PPC_CALL_GUEST(kGuestDeclarationCreate, 0x821A79F0);
    PPC_STORE_U32(object + kPost2DMadeDeclarationOffset, ctx.r3.u32);
  }
  if (const std::uint32_t declaration = PPC_LOAD_U32(object + kPost2DMadeDeclarationOffset); declaration != 0) {
    ctx.r3.u64 = device;
    ctx.r4.u64 = declaration;
    PPC_CALL_GUEST(kDeclarationSetter, 0x821A7A10);
  }
  ctx.r3.u64 = device;
  ctx.r4.u64 = primitive;
  ctx.r5.u64 = 4 * quads;
  ctx.r6.u64 = vertices;
  ctx.r7.u64 = 16;
  PPC_CALL_GUEST(kImmediateDraw, 0x821A7A2C);
  LeaveFrame(ctx, base, 0x60);
}

namespace {

// Whether the guest string object `name` holds the zero-terminated `text`.
bool NameIs(std::uint8_t* base, std::uint32_t name, std::uint32_t text) {
  const std::uint32_t length = PPC_LOAD_U32(name + 0x14);
  const std::uint32_t chars = PPC_LOAD_U32(name + 0x18) < 16 ? name + 4 : PPC_LOAD_U32(name + 4);
  std::uint32_t c = 0;
  while (c < length && PPC_LOAD_U8(text + c) == PPC_LOAD_U8(chars + c)) ++c;
  return c == length && PPC_LOAD_U8(text + c) == 0;
}

}  // namespace

// Effect parameter setters: r3 = effect, r4 = name string. The demo's
// effects keep no parameter table; the setters count what they took.
// Vectors: r5 = values, r6 = float4 count. The effect's technique keeps
// them in its pixel parameter of that name, which its activation uploads.
PPC_FUNC_IMPL(sub_821BCD58) {
  AddToU32(base, kDemoPostSetterCountsAddress + kPostSetterVectorCount, 1);
  const std::uint32_t technique = PPC_LOAD_U32(ctx.r3.u32 + kPostOwnerEffectTechnique);
  if (technique == 0) return;
  const std::uint32_t table = PPC_LOAD_U32(technique + kPostTechniquePixelParameters);
  for (std::uint32_t i = 0, n = PPC_LOAD_U32(technique + kPostTechniquePixelParameters + 8); i < n; ++i) {
    const std::uint32_t entry = table + kPostParameterEntrySize * i;
    if (!NameIs(base, ctx.r4.u32, PPC_LOAD_U32(entry))) continue;
    const std::uint32_t registers = std::min(ctx.r6.u32, PPC_LOAD_U32(entry + 8));
    const std::uint32_t values = PPC_LOAD_U32(entry + 4);
    for (std::uint32_t w = 0; w < 4 * registers; ++w) PPC_STORE_U32(values + 4 * w, PPC_LOAD_U32(ctx.r5.u32 + 4 * w));
    return;
  }
}
namespace {

// The texture record of the effect's technique that the guest string
// object `name` names, or 0.
std::uint32_t TechniqueRecordNamed(std::uint8_t* base, std::uint32_t effect, std::uint32_t name) {
  const std::uint32_t technique = PPC_LOAD_U32(effect + kPostOwnerEffectTechnique);
  if (technique == 0) return 0;
  const std::uint32_t records = PPC_LOAD_U32(technique + kPostTechniqueNamedSamplers);
  for (std::uint32_t i = 0, n = PPC_LOAD_U32(technique + kPostTechniqueNamedSamplerCount); i < n; ++i) {
    const std::uint32_t record = records + kDemoPostSamplerRecordSize * i;
    if (NameIs(base, name, PPC_LOAD_U32(record))) return record;
  }
  return 0;
}

}  // namespace

// Textures: r5 = texture. The effect's technique keeps it in its texture
// record of that name, which the technique's activation binds.
PPC_FUNC_IMPL(sub_821BCE98) {
  AddToU32(base, kDemoPostSetterCountsAddress + kPostSetterTextureCount, 1);
  if (const std::uint32_t record = TechniqueRecordNamed(base, ctx.r3.u32, ctx.r4.u32); record != 0) {
    PPC_STORE_U32(record + 4, ctx.r5.u32);
  }
}
// Samplers: f1 = LOD bias, r5 to r7 = mip, min and mag filters. The
// effect's technique keeps them in its texture record of that name, whose
// sampler words its activation sets.
PPC_FUNC_IMPL(sub_821BCF28) {
  AddToU32(base, kDemoPostSetterCountsAddress + kPostSetterSamplerCount, 1);
  if (const std::uint32_t record = TechniqueRecordNamed(base, ctx.r3.u32, ctx.r4.u32); record != 0) {
    PPC_STORE_U32(record + 0x0C, Bits(static_cast<float>(ctx.f[1].f64)));
    PPC_STORE_U32(record + 0x10, ctx.r5.u32);
    PPC_STORE_U32(record + 0x14, ctx.r6.u32);
    PPC_STORE_U32(record + 0x18, ctx.r7.u32);
  }
}
