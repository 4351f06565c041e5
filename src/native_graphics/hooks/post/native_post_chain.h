#pragma once

// The native post chain of a native frame: the guest finish stage still
// runs, but its chain loop (0x820B09B0) and its bloom quad (0x821A8F20) are
// issued by the host from the frame's plan. The loop makes exactly the
// guest calls the guest's loop makes for each chain pass (begin the target,
// each setter, the technique step, the 2D quad, end the target), from a
// guest frame the host prepares and with the guest loop's return
// addresses, after checking the whole chain first; on a repeated scene it
// may hold the tone pass. Guest thread of the finish stage; the state is
// reached only through that thread's slot.

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "kuv/ppc/ppc_context.h"
#include "native_graphics/hooks/post/native_post_finish_stage.h"
#include "native_graphics/post/native_post_finish_plan.h"

namespace qel::native {

class GuestReader;

enum class PostChainStepKind : std::uint8_t {
  BeginTarget = 0,
  SetParameter = 1,
  Technique = 2,
  Quad = 3,
  EndTarget = 4,
};

struct PostChainStep {
  PostChainStepKind kind = PostChainStepKind::BeginTarget;
  std::uint64_t pass = 0;
  std::uint64_t binding = 0;
  // The guest's finish stage issues it itself after the chain loop.
  bool guest = false;
};

// One native frame's chain, on the finish stage's stack.
struct PostChainState {
  std::uint32_t owner = 0;
  std::vector<PostPlannedPass> passes;
  std::array<float, 3> live_tone{};
  bool live_tone_present = false;
  std::uint8_t tone_source = 0;
  std::vector<PostChainStep> steps;
  bool started = false;
  bool finished = false;
  bool bloom_attempted = false;
  bool bloom_issued = false;
  bool hold_allowed = false;
  bool held = false;
  std::uint64_t held_index = 0;
};

struct PostChainCallSites {
  std::uint64_t count = 0;
  std::vector<std::uint32_t> return_addresses;
};

// A check of the chain that hands the frame back to the guest, with the
// reason it is counted under.
class PostFinishRefusal : public std::runtime_error {
 public:
  PostFinishRefusal(PostFallbackReason reason, const std::string& text) : std::runtime_error(text), reason_(reason) {}
  PostFallbackReason reason() const { return reason_; }

 private:
  PostFallbackReason reason_;
};

// Guest places of the chain.
inline constexpr std::uint32_t kGuestPostChainLoop = 0x820B09B0;
inline constexpr std::uint32_t kGuestPostBloomQuad = 0x821A8F20;
inline constexpr std::uint32_t kGuestPostBloomCall = 0x820B0DD0;
inline constexpr std::uint32_t kGuestPost2DObjectWord = 0x8257C034;
inline constexpr std::uint32_t kGuestPostTargetBegin = 0x821B8828;
inline constexpr std::uint32_t kGuestPostTargetEnd = 0x821B88B0;
inline constexpr std::uint32_t kGuestPostVectorSetter = 0x821BCD58;
inline constexpr std::uint32_t kGuestPostTextureSetter = 0x821BCE98;
inline constexpr std::uint32_t kGuestPostSamplerSetter = 0x821BCF28;
inline constexpr std::uint32_t kGuestPostTechniqueStep = 0x821B94E8;
inline constexpr std::uint32_t kGuestPost2DQuad = 0x821A79B8;
// The loop's frame below the caller's stack, and the places in it.
inline constexpr std::uint32_t kPostChainFrameSize = 0x200;
inline constexpr std::uint32_t kPostChainLowestStack = 0x1200;
inline constexpr std::uint32_t kPostChainFrameName = 0x50;
inline constexpr std::uint32_t kPostChainFrameQuad = 0x70;
inline constexpr std::uint32_t kPostChainFrameLongName = 0xB0;
inline constexpr std::uint32_t kPostChainFrameValues = 0x100;
inline constexpr std::uint32_t kPostChainQuadPrimitive = 13;
inline constexpr std::uint32_t kPostChainMidwayClose = 0x820B04AC;
inline constexpr std::uint32_t kPostBloomQuadReturn = 0x821A8FE4;

// The plan's steps in issue order; throws std::runtime_error for a plan the
// loop cannot issue.
std::vector<PostChainStep> BuildPostChainSteps(const std::vector<PostPlannedPass>& passes);
// The leading steps the host loop issues (all before the bloom pass) and
// their return addresses; PostFinishRefusal ("plan") for a setter that does
// not fit the loop's frame.
PostChainCallSites PrepareChainCallSites(const PostChainState& state);
// 0 for a pass or step kind out of range; throws for a setter index past
// the guest loop's setters.
std::uint32_t PostChainReturnAddress(PostPassKind pass, PostChainStepKind step, std::uint64_t binding);
// The steps without those of the held pass `pass`.
std::vector<PostChainStep> DropHeldPassSteps(const std::vector<PostPlannedPass>& passes,
                                             const std::vector<PostChainStep>& steps, std::uint64_t pass);
// The guest 2D object the chain's quads are drawn with; PostFinishRefusal
// ("draw2d") when it is missing or incomplete.
void CheckPost2DObject(const GuestReader& reader);

// The overrides of the chain loop and of the bloom quad.
void RunNativePostChain(PPCContext& ctx, std::uint8_t* base);
void sub_821A8F20(PPCContext& ctx, std::uint8_t* base);
// Installs both; false when one has no table slot.
bool InstallNativePostChainOverrides();

}  // namespace qel::native
