/*
 * Drives NativeFramePlan with a host that logs each callback, and so pins the order of a frame:
 * begin, then setup, passes, overlays, motion vectors and end for each view, then the post pass,
 * finish, HUD and end of scene. Other tests replace passes by name, follow the scene's freshness
 * from one Run to the next, and trace motion vectors and velocity records from the views onwards.
 * The last one lets a pass throw and checks what the plan leaves behind.
 */
#include "native_graphics/passes/native_frame_plan.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace qel::native {
namespace {

// A host that writes each call into a log, renders the views it is told
// to and gives motion vectors to the views it is told to.
class LogHost final : public NativeFrameHost {
 public:
  NativeFrameInputs BeginFrame() override {
    log.push_back("begin");
    NativeFrameInputs inputs;
    inputs.identity = identity;
    inputs.scene = scene;
    return inputs;
  }
  std::vector<std::uint32_t> CollectViews() override { return views; }
  std::uint32_t SetupView(std::uint32_t view) override {
    log.push_back("setup " + std::to_string(view));
    return view + 1;
  }
  bool BeginView(NativeFrameContext& context) override {
    log.push_back("view " + std::to_string(context.index));
    // A view without an entry in renders counts as not rendering, so a host left at its defaults
    // renders none.
    return context.index < renders.size() && renders[context.index];
  }
  void RunPass(std::uint64_t index, NativeFramePass& pass, NativeFrameContext& context) override {
    log.push_back("pass " + std::to_string(index) + " " + pass.Name());
    // Thrown after the log entry and before Record, so the failing pass is the last thing in the
    // log.
    if (throw_at_pass == static_cast<int>(index)) throw std::runtime_error("pass failed");
    pass.Record(context);
    // Index 5 is the post pass, since the five view passes take 0 to 4. The pointer is kept as a
    // number, so it can be compared after the context is gone.
    if (index == 5) post_motion = reinterpret_cast<std::uintptr_t>(context.motion.motion_texture.get());
  }
  void ViewOverlays(NativeFrameContext&) override { log.push_back("overlays"); }
  void MotionVectors(NativeFrameContext& context) override {
    log.push_back("motion");
    // A null list and an empty one both count as 0 records.
    velocity.push_back(context.velocity_draws ? context.velocity_draws->size() : 0);
    if (context.index < motion.size() && motion[context.index]) {
      // Only the pointer is compared: view i's texture is i + 1.
      context.motion.motion_texture = std::shared_ptr<NativeBackendTexture>(
          std::make_shared<int>(0), reinterpret_cast<NativeBackendTexture*>(std::uintptr_t{context.index} + 1));
    }
  }
  void EndView(NativeFrameContext&) override { log.push_back("end view"); }
  void AfterViews(NativeFrameInputs&) override { log.push_back("after views"); }
  bool Finish(NativeFrameContext& context) override {
    log.push_back("finish");
    // Notes whether the plan took this frame's scene as fresh; the freshness test compares the
    // whole sequence.
    fresh.push_back(context.frame->tick_frame);
    return true;
  }
  void HudPhases(NativeFrameContext&) override { log.push_back("hud"); }
  void EndScene(const NativeFrameInputs& inputs, bool post_ok) override {
    log.push_back(std::string("end scene ") + (post_ok ? "ok" : "failed") + " " + std::to_string(inputs.frame));
  }
  void Unimplemented(const char* name) override { log.push_back(std::string("unimplemented ") + name); }

  int Count(const std::string& entry) const {
    int n = 0;
    for (const std::string& e : log) n += e == entry;
    return n;
  }

  std::vector<std::uint32_t> views;
  std::vector<bool> renders;
  std::vector<bool> motion;
  NativeFrameIdentity identity;
  std::shared_ptr<const NativeScenePublication> scene;
  int throw_at_pass = -1;
  std::vector<std::string> log;
  std::vector<bool> fresh;
  std::uintptr_t post_motion = 0;
  // The velocity records each view's motion vectors were given.
  std::vector<std::size_t> velocity;
};

// A models pass that gives the first view two velocity records and the
// others none.
class VelocityPass final : public NativeFramePass {
 public:
  const char* Name() const override { return "models"; }
  void Record(NativeFrameContext& context) override {
    // The list holds two default records, as only its size is looked at. For later views the field
    // is left untouched, so a list carried over from view 0 would show up in their counts.
    if (context.index == 0) context.velocity_draws = std::make_shared<const NativeMotionVelocityDraws>(2);
  }
};

class NamedPass final : public NativeFramePass {
 public:
  NamedPass(const char* name, int* destroyed) : name_(name), destroyed_(destroyed) {}
  // Counts through a pointer, so the int must outlive the pass, and with it the plan that may own
  // the pass.
  ~NamedPass() override { *destroyed_ += 1; }
  const char* Name() const override { return name_.c_str(); }
  void Record(NativeFrameContext& context) override { context.post_ok = false; }

 private:
  std::string name_;
  int* destroyed_;
};

TEST(NativeFramePlanTest, AFreshPlanRunsItsStubsInOrderInEveryRenderingView) {
  NativeFramePlan plan;
  ASSERT_EQ(plan.view_pass_count(), 5u);
  ASSERT_EQ(plan.frame_pass_count(), 1u);
  const char* names[] = {"sky", "models", "static_world", "effects", "transparent"};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_STREQ(plan.view_pass(i).Name(), names[i]);
  EXPECT_STREQ(plan.frame_pass(0).Name(), "post");

  LogHost host;
  host.views = {0x100, 0x200};
  host.renders = {true, true};
  plan.Run(host);
  // The log of one rendering view. Each stub logs its pass entry first and then reports itself as
  // unimplemented from within Record.
  const std::vector<std::string> view = {"view 0",
                                         "pass 0 sky",
                                         "unimplemented sky",
                                         "pass 1 models",
                                         "unimplemented models",
                                         "pass 2 static_world",
                                         "unimplemented static_world",
                                         "pass 3 effects",
                                         "unimplemented effects",
                                         "pass 4 transparent",
                                         "unimplemented transparent",
                                         "overlays",
                                         "motion",
                                         "end view"};
  // The log prints views in decimal: 0x100 is 256 and 0x200 is 512.
  std::vector<std::string> expected = {"begin", "setup 256"};
  expected.insert(expected.end(), view.begin(), view.end());
  expected.push_back("setup 512");
  std::vector<std::string> second = view;
  // The second view differs from the first only in its index; its passes start again from 0.
  second[0] = "view 1";
  expected.insert(expected.end(), second.begin(), second.end());
  // The frame pass goes on with the numbering after the five view passes, hence 5, and the first
  // frame is number 1.
  for (const char* tail : {"after views", "pass 5 post", "finish", "hud", "end scene ok 1"}) expected.push_back(tail);
  EXPECT_EQ(host.log, expected);
  EXPECT_EQ(plan.frames(), 1u);
}

TEST(NativeFramePlanTest, PassesAreReplacedByNameContent) {
  struct Case {
    const char* name;
    bool replaced;
    bool frame_pass;
  };
  // "static" is only a prefix of "static_world" and must not match it. "post" shows that
  // ReplaceViewPass also reaches the frame pass.
  const Case cases[] = {{"post", true, true}, {"static", false, false}, {"static_world", true, false},
                        {"transparent", true, false}, {"", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The count outlives the plan, whose passes count their end into it.
    int destroyed = 0;
    NativeFramePlan plan;
    // A copy of the name: compared by content, never by pointer.
    EXPECT_EQ(plan.ReplaceViewPass(std::make_unique<NamedPass>(c.name, &destroyed)), c.replaced);
    // A refused pass dies with the call, as its ownership was handed over; an accepted one lives
    // on in the plan.
    EXPECT_EQ(destroyed, c.replaced ? 0 : 1);
    EXPECT_EQ(plan.view_pass_count(), 5u);
    EXPECT_EQ(plan.frame_pass_count(), 1u);
    if (c.replaced) {
      // Of the replaced view passes, the one starting with s is static_world in slot 2 and the
      // other is transparent in slot 4.
      const NativeFramePass& slot = c.frame_pass ? plan.frame_pass(0) : plan.view_pass(c.name[0] == 's' ? 2 : 4);
      EXPECT_NE(dynamic_cast<const NamedPass*>(&slot), nullptr);
    }
  }
  int destroyed = 0;
  {
    NativeFramePlan plan;
    ASSERT_TRUE(plan.ReplaceViewPass(std::make_unique<NamedPass>("sky", &destroyed)));
    ASSERT_TRUE(plan.ReplaceViewPass(std::make_unique<NamedPass>("sky", &destroyed)));
    // The second "sky" pushes out the first, which gives 1; the end of the plan's scope destroys
    // the second and makes it 2.
    EXPECT_EQ(destroyed, 1) << "the replaced pass is destroyed";
  }
  EXPECT_EQ(destroyed, 2) << "the plan destroys its passes";
}

TEST(NativeFramePlanTest, TheSceneIsFreshByItsReportedIdentity) {
  struct Frame {
    bool reported;
    std::uint32_t serial;
    std::uint64_t identity;
    bool fresh;
  };
  struct Case {
    const char* name;
    std::vector<Frame> frames;
  };
  // Each frame lists reported, serial, identity and the expected freshness. In the first case the
  // frames without a report are fresh, yet identity 7 is still remembered, so the reported 7 after
  // them is not. In the third a new serial, 3 to 4, does not make identity 42 fresh again; only 43
  // does.
  const Case cases[] = {
      {"no identity is always fresh", {{false, 0, 7, true}, {false, 0, 7, true}, {true, 5, 7, false}}},
      {"serial 0 is never fresh", {{true, 0, 9, false}, {true, 0, 10, false}, {true, 1, 9, true}}},
      {"the same identity twice", {{true, 3, 42, true}, {true, 4, 42, false}, {true, 4, 43, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The plan remembers the last identity between runs, so each case needs a new one.
    NativeFramePlan plan;
    LogHost host;
    std::vector<bool> expected;
    for (const Frame& f : c.frames) {
      host.identity.reported = f.reported;
      host.identity.serial = f.serial;
      host.identity.identity = f.identity;
      plan.Run(host);
      expected.push_back(f.fresh);
    }
    EXPECT_EQ(host.fresh, expected);
    EXPECT_EQ(plan.frames(), c.frames.size());
  }
}

TEST(NativeFramePlanTest, TheLastRenderingViewWithMotionVectorsReachesThePost) {
  NativeFramePlan plan;
  LogHost host;
  host.views = {1, 2, 3};
  host.renders = {true, false, true};
  host.motion = {true, true, true};
  plan.Run(host);
  // View index 2 carries texture 2 + 1 = 3. Index 1 does not render, so its motion vectors are
  // never asked for.
  EXPECT_EQ(host.post_motion, 3u) << "the third view's";
  EXPECT_EQ(host.Count("unimplemented sky"), 2) << "the second view renders no pass";
  EXPECT_EQ(host.Count("motion"), 2);
  // Overlays and the end of the view also run for the view that does not render, which is why
  // these are 3 and the motion count is 2.
  EXPECT_EQ(host.Count("overlays"), 3);
  EXPECT_EQ(host.Count("end view"), 3);

  // A second host on the same plan: the frame number goes on to 2, and the motion texture of the
  // frame before must not leak into this one.
  LogHost none;
  plan.Run(none);
  EXPECT_EQ(none.post_motion, 0u);
  EXPECT_EQ(none.Count("finish"), 1) << "a frame without views still runs its post";
  EXPECT_EQ(none.Count("end scene ok 2"), 1);
}

// A view whose models pass gives no velocity records draws none: the
// view before it keeps its own.
TEST(NativeFramePlanTest, AViewsVelocityRecordsStayWithIt) {
  NativeFramePlan plan;
  ASSERT_TRUE(plan.ReplaceViewPass(std::make_unique<VelocityPass>()));
  LogHost host;
  host.views = {1, 2, 3};
  host.renders = {true, true, true};
  plan.Run(host);
  EXPECT_EQ(host.velocity, (std::vector<std::size_t>{2, 0, 0}));
}

TEST(NativeFramePlanTest, AThrowingPassEndsTheFrameAndReleasesItsInputs) {
  NativeFramePlan plan;
  LogHost host;
  host.views = {1};
  host.renders = {true};
  host.throw_at_pass = 2;
  auto scene = std::make_shared<int>(5);
  // Shares the int's reference count but points to null, so the test can count owners without
  // building a real publication.
  host.scene = std::shared_ptr<const NativeScenePublication>(scene, nullptr);
  EXPECT_THROW(plan.Run(host), std::runtime_error);
  // With the host's reference dropped, a count of 1 means that the plan kept none after the throw.
  host.scene.reset();
  EXPECT_EQ(scene.use_count(), 1) << "the frame's reference is gone";
  EXPECT_EQ(host.log.back(), "pass 2 static_world");
  // The exception skips the rest of the view and of the frame: no cleanup callback is made for the
  // host.
  EXPECT_EQ(host.Count("end view"), 0);
  EXPECT_EQ(host.Count("finish"), 0);
  // The frame number is taken before the passes run, so the failed frame counts too.
  EXPECT_EQ(plan.frames(), 1u);
}

}  // namespace
}  // namespace qel::native
