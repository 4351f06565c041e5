/*
 * Replaces two guest functions, the post chain loop and the bloom quad, with host bodies that
 * share the PostChainState returned by ActivePostChain. The loop body plans the passes, flattens
 * them into steps, checks stack, targets and shaders, and only then issues the steps as guest
 * calls on a copied register context. The bloom body comes later and draws the last planned pass
 * only if the loop body has set `finished`. When a check refuses the chain, or a step fails
 * midway, the reason is counted and the guest's original loop runs instead. `started` and
 * `bloom_attempted` limit each body to one attempt per state.
 */
#include "native_graphics/hooks/post/native_post_chain.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <bit>
#include <cstring>
#include <exception>
#include <optional>

#include "kuv/byte_order.h"
#include "kuv/logging.h"
#include "native_graphics/bridge/guest_context.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/hooks/post/native_bridge_post_sink.h"
#include "native_graphics/hooks/post/post_chain_overrides.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/native_bridge_gate_and_mutex.h"
#include "native_graphics/post/native_post_chain_recorder.h"
#include "native_graphics/resources/native_bridge_resources.h"

namespace qel::native {
namespace {

GuestOverride g_chain_loop{"sub_820B09B0", kGuestPostChainLoop};
GuestOverride g_bloom_quad{"sub_821A8F20", kGuestPostBloomQuad};

constexpr std::uint32_t kTechniqueShaders = 0x6C;
constexpr std::uint32_t kScreenWidth = 0x54;
constexpr std::uint32_t kScreenHeight = 0x58;
constexpr std::uint32_t k2DVertexRecord = 0x1C;
constexpr std::uint32_t k2DDeclaration = 0x20;
// Longest name the frame takes. With its terminator it fills 64 bytes, F+0xB0 to F+0xEF, and so
// ends before the constant values at F+0x100.
constexpr std::size_t kNameLimit = 63;
// Most constant words per setter, which is 15 vectors of 4. They take 240 bytes, F+0x100 to
// F+0x1EF, and stay inside the 0x200-byte frame.
constexpr std::size_t kValueLimit = 60;
// From this length on a name goes outside the string object: the inline buffer is the 16 bytes at
// +4, so 15 characters and a terminator are the limit.
constexpr std::size_t kInlineName = 16;

std::shared_ptr<spdlog::logger> Log() { return kuv::GetLogger("core"); }

[[noreturn]] void Overflow() { throw std::runtime_error("guest shader reference overflow"); }

// Guest addresses are 32 bits wide, so a sum past the top throws instead of wrapping: 0xFFFFFFF0 +
// 0x20 would otherwise become 0x10.
std::uint32_t Add(std::uint32_t address, std::uint32_t offset) {
  if (std::uint64_t{address} + offset > 0xFFFFFFFFull) Overflow();
  return address + offset;
}

std::uint32_t Word(const GuestReader& reader, std::uint32_t address) { return ReadGuestU32(reader, address); }

const char* KindName(PostPassKind kind) { return PostPassKindName(kind); }

// Only the first `count` entries are in use. PostChainReturnAddress throws for an index at or past
// `count` rather than hand out a filler 0.
struct SetterAddresses {
  std::array<std::uint32_t, 3> addresses{};
  std::size_t count = 0;
};

// One table row, picked by the numeric value of PostPassKind, so the rows must stay in enum order.
// Rows 0 to 2 differ only in their setter addresses.
struct PassAddresses {
  std::uint32_t begin = 0;
  SetterAddresses setters;
  std::uint32_t technique = 0;
  std::uint32_t quad = 0;
  std::uint32_t end = 0;
};

// The guest loop's call sites, by pass kind.
constexpr std::array<PassAddresses, 7> kReturnAddresses = {{
    {0x820B02F4, {{0x820B0454, 0x820B047C, 0}, 2}, 0x820B048C, 0x820B04A4, 0x820B04AC},
    {0x820B02F4, {{0x820B0400, 0x820B0428, 0}, 2}, 0x820B048C, 0x820B04A4, 0x820B04AC},
    {0x820B02F4, {{0x820B0324, 0x820B036C, 0x820B03B0}, 3}, 0x820B048C, 0x820B04A4, 0x820B04AC},
    {0x820B0578, {{0x820B059C, 0x820B05E4, 0x820B062C}, 3}, 0x820B0654, 0x820B0668, 0x820B0670},
    {0x820B0780, {{0x820B07BC, 0x820B0814, 0}, 2}, 0x820B0888, 0x820B089C, 0x820B08A4},
    {0x820B08D8, {{0x820B0908, 0x820B0958, 0}, 2}, 0x820B0980, 0x820B0994, 0x820B099C},
    {0x821A8FE4, {{0x821A8FE4, 0x821A8FE4, 0x821A8FE4}, 3}, 0x821A8FE4, 0x821A8FE4, 0x821A8FE4},
}};

// Refuses, before any guest call, a binding that the frame or the setter calls could not carry.
// Constants must be whole vectors of 4 words: 8 values pass as 2 vectors, 6 are refused.
bool FitsFrame(const PostBinding& binding) {
  if (binding.name.empty() || binding.name.size() > kNameLimit) return false;
  switch (binding.kind) {
    case PostBindingKind::Sampler:
      return binding.values.size() == 1;
    case PostBindingKind::Constant:
      return !binding.values.empty() && binding.values.size() <= kValueLimit && binding.values.size() % 4 == 0;
    case PostBindingKind::Texture:
      return true;
  }
  return false;
}

// The loop's frame: F and its host bytes, checked writable once.
struct ChainFrame {
  std::uint32_t address = 0;
  std::uint8_t* host = nullptr;

  // Guest words are big-endian, hence the swapping store. `offset` counts from F, and callers must
  // keep it inside the frame that PrepareFrame resolved.
  void U32(std::uint32_t offset, std::uint32_t value) const { kuv::StoreBE32(host + offset, value); }
  // Each vertex takes 16 bytes, starting at F+0x70. Four of them end exactly at F+0xB0, where the
  // text of a long name begins.
  void Quad(const PostQuad& quad) const {
    std::uint32_t offset = kPostChainFrameQuad;
    for (const PostQuadVertex& v : quad.vertices) {
      for (const float value : {v.x, v.y, v.u, v.v}) {
        U32(offset, std::bit_cast<std::uint32_t>(value));
        offset += 4;
      }
    }
  }
  // The guest string object at F+0x50; 16 characters and more at F+0xB0.
  void Name(const std::string& name) const {
    // Clearing all 0x20 bytes gives an inline name its terminator and removes what the previous
    // setter's name left behind.
    std::memset(host + kPostChainFrameName, 0, 0x20);
    const auto length = static_cast<std::uint32_t>(name.size());
    if (name.size() < kInlineName) {
      std::memcpy(host + kPostChainFrameName + 4, name.data(), name.size());
      // Capacity 15 marks the text as inline, the same test ReadGuestParameterName applies. A
      // 5-character name gets size 5 and capacity 15.
      U32(kPostChainFrameName + 0x18, 15);
    } else {
      std::memcpy(host + kPostChainFrameLongName, name.data(), name.size());
      host[kPostChainFrameLongName + name.size()] = 0;
      // The object needs the guest address of the text, not the host pointer. Its capacity is set
      // to the length, at least 16, which marks the text as external.
      U32(kPostChainFrameName + 4, address + kPostChainFrameLongName);
      U32(kPostChainFrameName + 0x18, length);
    }
    U32(kPostChainFrameName + 0x14, length);
  }
};

// Places the frame below the caller's stack pointer, rounded down to 16 bytes: sp 0x1208 gives
// 0x1200 - 0x200 = 0x1000. The lower limit keeps the subtraction from wrapping. `stack_text` only
// selects the wording of the refusal.
ChainFrame PrepareFrame(const GuestReader& reader, std::uint32_t sp, PostFallbackReason reason, bool stack_text) {
  if (sp < kPostChainLowestStack) {
    throw PostFinishRefusal(reason, stack_text ? fmt::format("stack {:#x}", sp) : std::string("stack"));
  }
  ChainFrame frame;
  frame.address = (sp & ~0xFu) - kPostChainFrameSize;
  frame.host = ResolveGuestWriteBytes(reader, frame.address, kPostChainFrameSize, 8);
  return frame;
}

struct TechniqueKeys {
  std::uint32_t technique = 0;
  std::uint32_t vertex = 0;
  std::uint32_t pixel = 0;
};

// Follows technique+0x6C to a pair of pointers. The vertex key is the word at +0 behind the first
// pointer, the pixel key the word at +4 behind the second, so the two paths are not
// interchangeable.
TechniqueKeys ReadTechniqueKeys(const GuestReader& reader, std::uint32_t technique) {
  const std::uint32_t pair = Word(reader, Add(technique, kTechniqueShaders));
  TechniqueKeys keys{technique, 0, 0};
  keys.vertex = Word(reader, Word(reader, pair));
  keys.pixel = Word(reader, Add(Word(reader, Add(pair, 4)), 4));
  return keys;
}

// Planned sizes are signed, surface sizes unsigned. Without the sign tests a planned -1 would
// become 0xFFFFFFFF in the cast.
bool SameExtent(const NativeRenderSurface& surface, std::int32_t width, std::int32_t height) {
  return width >= 0 && height >= 0 && surface.Width() == static_cast<std::uint32_t>(width) &&
         surface.Height() == static_cast<std::uint32_t>(height);
}

// Steps 2.7 to 2.9 of the preflight, under the bridge locks.
void CheckBridgeLocked(Bridge& bridge, PostChainState& state, const std::vector<TechniqueKeys>& keys,
                       PostChainCallSites& sites) {
  NativeResourceRegistries& registries = ResourcesLocked(bridge).registries;
  // The last pass is skipped because BuildPostChainSteps requires it to have target 0. Comparing i
  // + 1 also handles an empty list, where size() - 1 would wrap.
  for (std::size_t i = 0; i + 1 < state.passes.size(); ++i) {
    const PostPlannedPass& pass = state.passes[i];
    const auto found = registries.render_targets.find(pass.target_address);
    if (found == registries.render_targets.end()) {
      throw PostFinishRefusal(PostFallbackReason::Target,
                              fmt::format("pass {} ({}) target {:#x} is not a registered native target", i,
                                          KindName(pass.kind), pass.target_address));
    }
    const NativeRenderTargetEntry& entry = found->second;
    if (entry.texture != pass.target_texture || !SameExtent(entry.native, pass.width, pass.height)) {
      throw PostFinishRefusal(
          PostFallbackReason::Target,
          fmt::format("pass {} ({}) target {:#x} is native {}x{} texture {:#x}, planned {}x{} texture {:#x}", i,
                      KindName(pass.kind), pass.target_address, entry.native.Width(), entry.native.Height(),
                      entry.texture, pass.width, pass.height, pass.target_texture));
    }
  }
  for (const TechniqueKeys& k : keys) {
    if (!registries.shaders.contains(k.vertex) || !registries.shaders.contains(k.pixel)) {
      throw PostFinishRefusal(PostFallbackReason::Shaders,
                              fmt::format("technique {:#x} shaders {:#x}/{:#x} are not registered natively",
                                          k.technique, k.vertex, k.pixel));
    }
  }
  state.held = false;
  if (!state.hold_allowed) return;
  std::optional<std::size_t> tone;
  for (std::size_t i = 0; i < state.passes.size(); ++i) {
    if (state.passes[i].kind != PostPassKind::DownsampleTone) continue;
    // Only one pass index can be held, so a second candidate is an error. It is a plain
    // runtime_error, which ChainLoopBody counts as Exception and not under a reason of its own.
    if (tone) throw std::runtime_error("post finish issue: more than one DownsampleTone pass");
    tone = i;
  }
  if (!tone) return;
  const PostPlannedPass& pass = state.passes[*tone];
  if (TargetHoldsResolvedTexture(registries, pass.target_address, pass.target_texture, pass.width, pass.height)) {
    // Only the steps go; the pass stays in `passes`, so the pass indices stored in the remaining
    // steps are still right.
    state.steps = DropHeldPassSteps(state.passes, state.steps, *tone);
    // Call sites pair with steps by index, so they are rebuilt after the drop. The old list would
    // give later steps the wrong return addresses.
    sites = PrepareChainCallSites(state);
    state.held = true;
    state.held_index = *tone;
  } else {
    PostFinishStats().tone_unheld.fetch_add(1, std::memory_order_relaxed);
  }
}

// Steps 2.2 to 2.9: every check before the first guest call. Nothing is
// written to the guest here.
PostChainCallSites Preflight(PostChainState& state, const PPCContext& ctx, const GuestReader& reader,
                             ChainFrame& frame) {
  if (ctx.r3.u32 != state.owner) {
    throw PostFinishRefusal(PostFallbackReason::Owner,
                            fmt::format("chain owner {:#x}, planned {:#x}", ctx.r3.u32, state.owner));
  }
  // The tone values travel both ways: those in the state feed the plan, and the plan's own replace
  // them below.
  PostLiveTone live;
  live.values = state.live_tone;
  live.present = state.live_tone_present;
  const PostFinishPlan plan = BuildPostFinishPlan(ReadGuestPathFinishInput(reader, state.owner, live));
  state.passes = plan.passes;
  state.live_tone = plan.live_tone;
  state.live_tone_present = plan.live_tone_present;
  state.tone_source = plan.tone_source;
  // Must follow the assignment of `passes`, because steps hold indices into it and
  // PrepareChainCallSites looks up passes and bindings through them.
  state.steps = BuildPostChainSteps(state.passes);
  PostChainCallSites sites = PrepareChainCallSites(state);
  CheckPost2DObject(reader);
  std::vector<TechniqueKeys> keys;
  keys.reserve(state.passes.size());
  // Leaves out the bloom, so only techniques that the host loop issues itself are checked for
  // registered shaders.
  for (std::size_t i = 0; i + 1 < state.passes.size(); ++i) {
    keys.push_back(ReadTechniqueKeys(reader, state.passes[i].technique));
  }
  frame = PrepareFrame(reader, ctx.r1.u32, PostFallbackReason::Stack, true);
  Bridge& bridge = BridgeInstance();
  // Taken after the guest reads above and released on return. ChainIssue therefore calls the guest
  // without these locks, and CountUninitializedTarget can take them again for each draw.
  const BridgeGateAndMutex locks(bridge);
  CheckBridgeLocked(bridge, state, keys, sites);
  return sites;
}

// Runs after a pass's quad and counts a target that is not registered or whose surface is still
// not marked written. It only counts; the chain goes on.
void CountUninitializedTarget(std::uint32_t target) {
  Bridge& bridge = BridgeInstance();
  const BridgeGateAndMutex locks(bridge);
  const auto& targets = ResourcesLocked(bridge).registries.render_targets;
  const auto found = targets.find(target);
  if (found == targets.end() || !found->second.native.written) {
    PostFinishStats().uninitialized_targets.fetch_add(1, std::memory_order_relaxed);
  }
}

// Step 4: the chain's guest calls on a copy of the context.
class ChainIssue {
 public:
  // The register context is copied, so what the guest calls leave in registers stays out of the
  // caller's context. State, sites, frame and reader are references and must outlive this object.
  ChainIssue(PostChainState& state, const PostChainCallSites& sites, const ChainFrame& frame, const PPCContext& ctx,
             std::uint8_t* base, const GuestReader& reader)
      : state_(state), sites_(sites), frame_(frame), copy_(ctx), base_(base), reader_(reader) {}

  void Run() {
    // PowerPC back chain: the first word of a stack frame holds the caller's stack pointer. It
    // must be stored before the first Call, which replaces r1 with F.
    frame_.U32(0, copy_.r1.u32);
    // `count` stops short of the bloom's steps, which are still present at the end of `steps`.
    for (std::uint64_t h = 0; h < sites_.count; ++h) Issue(state_.steps[h], sites_.return_addresses[h]);
  }
  // A midway failure leaves no target open for the guest loop.
  void CloseOpenTarget() {
    if (open_ == 0) return;
    const std::uint32_t open = open_;
    open_ = 0;
    // A failed close is logged and goes no further, because the caller must still count the
    // failure and run the guest loop.
    try {
      copy_.r3.u64 = open;
      Call(kGuestPostTargetEnd, kPostChainMidwayClose);
    } catch (const std::exception& error) {
      Log()->error("Native post finish: closing target {:#x}: {}", open, error.what());
    }
  }
  std::uint64_t draws() const { return draws_; }

 private:
  void Call(std::uint32_t target, std::uint32_t return_address) {
    // Set again for every call, since one copy serves them all and a guest call could leave
    // another value in r1.
    copy_.r1.u64 = frame_.address;
    CallGuestAddress(copy_, base_, target, return_address);
  }
  void Issue(const PostChainStep& step, std::uint32_t return_address) {
    const PostPlannedPass& pass = state_.passes.at(step.pass);
    switch (step.kind) {
      case PostChainStepKind::BeginTarget:
        copy_.r3.u64 = pass.target_address;
        // Noted before the call, so that CloseOpenTarget also closes a target whose begin call
        // throws.
        open_ = pass.target_address;
        Call(kGuestPostTargetBegin, return_address);
        break;
      case PostChainStepKind::SetParameter: {
        const PostBinding& binding = pass.bindings.at(step.binding);
        frame_.Name(binding.name);
        copy_.r3.u64 = binding.effect;
        copy_.r4.u64 = frame_.address + kPostChainFrameName;
        switch (binding.kind) {
          case PostBindingKind::Sampler:
            // The value is stored as float bits, while PowerPC floating-point registers hold
            // doubles: 0x3F000000 becomes 0.5f and then 0.5 in f1.
            copy_.f[1].f64 = static_cast<double>(std::bit_cast<float>(binding.values.at(0)));
            copy_.r5.u64 = binding.mip_filter;
            copy_.r6.u64 = binding.min_filter;
            copy_.r7.u64 = binding.mag_filter;
            Call(kGuestPostSamplerSetter, return_address);
            break;
          case PostBindingKind::Texture:
            copy_.r5.u64 = binding.texture;
            Call(kGuestPostTextureSetter, return_address);
            break;
          case PostBindingKind::Constant:
            for (std::size_t v = 0; v < binding.values.size(); ++v) {
              frame_.U32(kPostChainFrameValues + static_cast<std::uint32_t>(4 * v), binding.values[v]);
            }
            copy_.r5.u64 = frame_.address + kPostChainFrameValues;
            // The setter takes a count of 4-word vectors, not of words: 8 values give 2. FitsFrame
            // has already ruled out a remainder.
            copy_.r6.u64 = binding.values.size() / 4;
            Call(kGuestPostVectorSetter, return_address);
            break;
        }
        break;
      }
      case PostChainStepKind::Technique:
        copy_.r3.u64 = pass.technique;
        Call(kGuestPostTechniqueStep, return_address);
        break;
      case PostChainStepKind::Quad:
        if (!pass.quad) throw std::runtime_error("post finish issue: a pass without its quad");
        frame_.Quad(*pass.quad);
        copy_.r3.u64 = Word(reader_, kGuestPost2DObjectWord);
        copy_.r4.u64 = kPostChainQuadPrimitive;
        copy_.r5.u64 = frame_.address + kPostChainFrameQuad;
        copy_.r6.u64 = 1;
        Call(kGuestPost2DQuad, return_address);
        // Counted once the call has returned, so the number in the midway message leaves out a
        // quad that threw.
        ++draws_;
        CountUninitializedTarget(pass.target_address);
        break;
      case PostChainStepKind::EndTarget:
        // Cleared before the call, so a throw inside the end call does not make CloseOpenTarget
        // end the same target twice.
        open_ = 0;
        copy_.r3.u64 = pass.target_address;
        Call(kGuestPostTargetEnd, return_address);
        break;
    }
  }

  PostChainState& state_;
  const PostChainCallSites& sites_;
  const ChainFrame& frame_;
  PPCContext copy_;
  std::uint8_t* base_;
  const GuestReader& reader_;
  std::uint32_t open_ = 0;
  std::uint64_t draws_ = 0;
};

// The guest's own loop in place of the host's: on a repeated scene its
// DownsampleTone pass still keeps a tone history that is valid.
void RunGuestChain(OverrideCall& call, const PostChainState& state) {
  NativeToneTally tally;
  const ActiveToneTallyScope scope(state.hold_allowed ? &tally : nullptr);
  call.CallOriginal();
}

void ChainLoopBody(OverrideCall& call) {
  PostChainState* state = ActivePostChain();
  // Without a state, or on a second entry with the same one, the guest loop runs as it is.
  // `started` is set before the checks, so a refused chain is not planned again.
  if (state == nullptr || state->started) {
    call.CallOriginal();
    return;
  }
  state->started = true;
  const GuestReader reader(call.base());
  ChainFrame frame;
  PostChainCallSites sites;
  try {
    sites = Preflight(*state, call.ctx(), reader, frame);
  } catch (const PostFinishRefusal& refusal) {
    CountPostFallback(refusal.reason(), refusal.what());
    RunGuestChain(call, *state);
    return;
  } catch (const std::exception& error) {
    CountPostFallback(PostFallbackReason::Exception, error.what());
    RunGuestChain(call, *state);
    return;
  }
  // Up to here a refusal leaves guest memory as it was. Run stores into the guest frame, so later
  // failures are counted as Midway and need the open target closed.
  call.MarkGuestVisible();
  ChainIssue issue(*state, sites, frame, call.ctx(), call.base(), reader);
  try {
    issue.Run();
  } catch (const std::exception& error) {
    // Comes before the fallback because the guest loop starts again from its first pass and would
    // otherwise begin with the failed pass's target still open.
    issue.CloseOpenTarget();
    CountPostFallback(PostFallbackReason::Midway, fmt::format("{} after {} native draw(s)", error.what(), issue.draws()));
    // The guest loop issues the tone pass itself, so it no longer counts as held. `finished` stays
    // false too, which sends BloomBody to the original function.
    state->held = false;
    RunGuestChain(call, *state);
    return;
  }
  // Lets BloomBody act on this state. A held tone pass is counted only here, once the whole chain
  // has gone through.
  state->finished = true;
  if (state->held) PostFinishStats().tone_held.fetch_add(1, std::memory_order_relaxed);
}

void BloomBody(OverrideCall& call) {
  PostChainState* state = ActivePostChain();
  PPCContext& ctx = call.ctx();
  // The link register must match the finish stage's own call site, so calls to this function from
  // elsewhere get the original. An unfinished chain does as well, since its bloom belongs to the
  // guest.
  if (state == nullptr || !state->finished || state->bloom_attempted ||
      static_cast<std::uint32_t>(ctx.lr) != kGuestPostBloomCall) {
    call.CallOriginal();
    return;
  }
  state->bloom_attempted = true;
  // Separates two kinds of failure. Before the quad call the original can still draw the bloom;
  // after it, running the original could draw the bloom twice.
  bool reached = false;
  try {
    const GuestReader reader(call.base());
    const auto refuse = [](const std::string& text) { throw PostFinishRefusal(PostFallbackReason::Bloom, text); };
    if (state->passes.empty()) refuse("no planned bloom");
    const PostPlannedPass& last = state->passes.back();
    const std::uint32_t screen = Word(reader, kPostScreenOwnerWord);
    const std::uint32_t width = Word(reader, Add(screen, kScreenWidth));
    const std::uint32_t height = Word(reader, Add(screen, kScreenHeight));
    // The live screen must have the size the quad was planned for. The sign tests come first
    // because the casts would turn a negative size into a large positive one.
    if (last.kind != PostPassKind::Bloom || !last.quad || last.width < 0 || last.height < 0 ||
        width != static_cast<std::uint32_t>(last.width) || height != static_cast<std::uint32_t>(last.height)) {
      refuse(fmt::format("screen {}x{}, planned {}x{}", width, height, last.width, last.height));
    }
    const std::uint32_t object = Word(reader, kGuestPost2DObjectWord);
    if (ctx.r3.u32 != object) refuse("821A8F20 called for another 2D object");
    try {
      CheckPost2DObject(reader);
    } catch (const PostFinishRefusal& refusal) {
      refuse(refusal.what());
    }
    const ChainFrame frame = PrepareFrame(reader, ctx.r1.u32, PostFallbackReason::Bloom, false);
    PPCContext copy = ctx;
    call.MarkGuestVisible();
    frame.U32(0, ctx.r1.u32);
    frame.Quad(*last.quad);
    copy.r1.u64 = frame.address;
    copy.r3.u64 = object;
    copy.r4.u64 = kPostChainQuadPrimitive;
    copy.r5.u64 = frame.address + kPostChainFrameQuad;
    copy.r6.u64 = 1;
    reached = true;
    CallGuestAddress(copy, call.base(), kGuestPost2DQuad, kPostBloomQuadReturn);
    state->bloom_issued = true;
  } catch (const std::exception& error) {
    CountPostFallback(PostFallbackReason::Bloom, error.what());
    if (!reached) call.CallOriginal();
  }
}

}  // namespace

std::uint32_t PostChainReturnAddress(PostPassKind pass, PostChainStepKind step, std::uint64_t binding) {
  const auto kind = static_cast<std::size_t>(pass);
  if (kind >= kReturnAddresses.size()) return 0;
  const PassAddresses& a = kReturnAddresses[kind];
  switch (step) {
    case PostChainStepKind::BeginTarget:
      return a.begin;
    case PostChainStepKind::SetParameter:
      if (binding >= a.setters.count) {
        throw std::runtime_error(fmt::format("{} has no setter {}", KindName(pass), binding));
      }
      return a.setters.addresses[binding];
    case PostChainStepKind::Technique:
      return a.technique;
    case PostChainStepKind::Quad:
      return a.quad;
    case PostChainStepKind::EndTarget:
      return a.end;
  }
  return 0;
}

// Flattens the passes in order: a chain pass with 2 setters gives 6 steps, namely begin, two
// setters, technique, quad and end. The last pass gets no begin or end, and its setters and
// technique are marked as the guest's.
std::vector<PostChainStep> BuildPostChainSteps(const std::vector<PostPlannedPass>& passes) {
  if (passes.empty() || passes.back().kind != PostPassKind::Bloom) {
    throw std::runtime_error("post finish issue: the plan does not end with the bloom");
  }
  std::vector<PostChainStep> steps;
  for (std::size_t i = 0; i < passes.size(); ++i) {
    const PostPlannedPass& pass = passes[i];
    const bool last = i + 1 == passes.size();
    // Target 0 and last position must go together: a chain pass without a target is rejected, and
    // so is a bloom that has one.
    if ((pass.target_address == 0) != last || !pass.quad || pass.technique == 0) {
      throw std::runtime_error(fmt::format("post finish issue: pass {} ({}) has no target, quad or technique", i,
                                           KindName(pass.kind)));
    }
    if (!last) steps.push_back({PostChainStepKind::BeginTarget, i, 0, false});
    for (std::size_t j = 0; j < pass.bindings.size(); ++j) {
      steps.push_back({PostChainStepKind::SetParameter, i, j, last});
    }
    steps.push_back({PostChainStepKind::Technique, i, 0, last});
    steps.push_back({PostChainStepKind::Quad, i, 0, false});
    if (!last) steps.push_back({PostChainStepKind::EndTarget, i, 0, false});
  }
  return steps;
}

// Counts steps up to the first one of the last pass, which relies on steps being in pass order.
// One chain pass with 2 setters before the bloom gives count 6, with addresses matching steps[0]
// to steps[5]. This still works after a hold, because `passes` keeps its length.
PostChainCallSites PrepareChainCallSites(const PostChainState& state) {
  PostChainCallSites sites;
  if (state.passes.empty()) return sites;
  const std::uint64_t last = state.passes.size() - 1;
  for (const PostChainStep& step : state.steps) {
    if (step.pass == last) break;
    ++sites.count;
  }
  sites.return_addresses.reserve(sites.count);
  for (std::uint64_t h = 0; h < sites.count; ++h) {
    const PostChainStep& step = state.steps[h];
    const PostPlannedPass& pass = state.passes.at(step.pass);
    if (step.guest) throw PostFinishRefusal(PostFallbackReason::Plan, "guest step inside the chain");
    if (step.kind == PostChainStepKind::SetParameter) {
      const PostBinding& binding = pass.bindings.at(step.binding);
      if (!FitsFrame(binding)) {
        throw PostFinishRefusal(PostFallbackReason::Plan, fmt::format("{} setter {} does not fit the loop's frame",
                                                                      KindName(pass.kind), binding.name));
      }
    }
    sites.return_addresses.push_back(PostChainReturnAddress(pass.kind, step.kind, step.binding));
  }
  return sites;
}

std::vector<PostChainStep> DropHeldPassSteps(const std::vector<PostPlannedPass>& passes,
                                             const std::vector<PostChainStep>& steps, std::uint64_t pass) {
  // Also turns away the last pass, the bloom, whose steps the host loop does not issue.
  if (passes.empty() || pass + 1 >= passes.size()) {
    throw std::runtime_error("post finish issue: only a chain pass can be held");
  }
  std::vector<PostChainStep> kept;
  kept.reserve(steps.size());
  for (const PostChainStep& step : steps) {
    if (step.pass != pass) {
      kept.push_back(step);
    } else if (step.guest) {
      throw std::runtime_error("post finish issue: a held pass has a guest step");
    }
  }
  return kept;
}

void CheckPost2DObject(const GuestReader& reader) {
  const std::uint32_t object = Word(reader, kGuestPost2DObjectWord);
  if (object == 0) throw PostFinishRefusal(PostFallbackReason::Draw2d, "no 2D object at 8257C034");
  const std::uint32_t vertex = Word(reader, Add(object, k2DVertexRecord));
  if (vertex == 0) {
    throw PostFinishRefusal(PostFallbackReason::Draw2d, fmt::format("2D object {:#x} has no vertex record", object));
  }
  const std::uint32_t declaration = Word(reader, Add(object, k2DDeclaration));
  // Equality means the object's declaration pointer is the list's end marker and not a real
  // record, so there is no declaration to draw with.
  if (Word(reader, Add(vertex, 4)) == declaration) {
    throw PostFinishRefusal(PostFallbackReason::Draw2d,
                            fmt::format("2D object {:#x} declaration record is its list's end", object));
  }
  (void)Word(reader, Add(declaration, 0x1C));
}

void RunNativePostChain(PPCContext& ctx, std::uint8_t* base) { RunGuestOverride(g_chain_loop, ctx, base, ChainLoopBody); }

void sub_821A8F20(PPCContext& ctx, std::uint8_t* base) { RunGuestOverride(g_bloom_quad, ctx, base, BloomBody); }

bool InstallNativePostChainOverrides() {
  // Both installs run before their results are combined. With the calls written directly into the
  // && the second would be skipped when the first fails.
  const bool loop = InstallGuestOverride(g_chain_loop, &RunNativePostChain);
  const bool bloom = InstallGuestOverride(g_bloom_quad, &sub_821A8F20);
  return loop && bloom;
}

}  // namespace qel::native
