/*
 * Checks how a published static group is resolved into a binding, and with which code each failed
 * condition refuses it. A fake bridge state, a matching key and a valid pass view together form a
 * case that resolves with code 0; the tests then spoil one input and read the code, the binding
 * and the fake's call counters. The verification budget, the reuse of a binding, the view
 * callbacks, view equality and the refresh of buffer reports are covered as well. The option flags
 * are process-wide, so each test that resolves holds an Options object for as long as it runs.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "native_graphics/hooks/draw/native_published_static_groups.h"
#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kGroup = 0x8202D080;
constexpr std::uint32_t kInstance = 0x8202D700;
constexpr std::uint64_t kIdentity = 7;
// Only the addresses of these two matter: they stand in the key and the binding as opaque pointers
// and are compared by identity.
const int kProgram = 0;
const int kGeometry = 0;

// A bridge whose state each case changes in one place.
class FakeGroupState final : public NativePublishedGroupState {
 public:
  // The defaults agree with Key() and with each other: identity 7 on both sides, buffer
  // generations 3 and 4 equal to the retained ones, and a cached check equal to the observed
  // identities. A new field that the resolver compares has to agree here too, or the unchanged
  // case stops giving code 0.
  FakeGroupState() {
    retained.identity = kIdentity;
    retained.geometry_count = 1;
    retained.source = {0x82031500, 0x82031540, 0x8202A000, 16};
    retained.vertex_generation = 3;
    retained.index_generation = 4;
    retained.observed = {1, 2, 3, 4};
    vertex = {true, true, true, true, 3};
    index = {true, true, true, true, 4};
    cached = retained.observed;
  }

  bool PendingPhysicalWrites() const override { return pending; }
  std::optional<std::uint64_t> SourcesGroupIdentity(std::uint32_t group) const override {
    // Another group and a group that has left the sources look the same to the caller: no
    // identity.
    return group == kGroup && in_sources ? std::optional<std::uint64_t>(sources_identity) : std::nullopt;
  }
  // The group argument is ignored; membership is decided by the instance alone.
  bool SourcesGroupHolds(std::uint32_t, std::uint32_t instance) const override { return instance == kInstance; }
  const NativeRetainedStaticGroup* RetainedGroup(std::uint32_t) const override {
    return has_retained ? &retained : nullptr;
  }
  const void* PublishedGeometry(std::uint32_t, std::uint64_t) const override {
    return geometry_published ? &kGeometry : nullptr;
  }
  NativeTrackedBufferState TrackedBuffer(std::uint32_t, bool is_index) const override {
    return is_index ? index : vertex;
  }
  std::optional<std::array<std::uint64_t, 4>> CachedGeometryCheck(const NativeSceneGeometrySource&,
                                                                  std::uint64_t initial,
                                                                  std::uint64_t interval) override {
    // The budget is recorded before answering, so a test can read the numbers the resolver passed
    // even when the check has no answer.
    budgets.push_back({initial, interval});
    return cached;
  }
  std::optional<NativeFullGeometryCheck> FullGeometryCheck(const NativeSceneGeometrySource&, std::uint64_t,
                                                           std::uint64_t) override {
    ++full_checks;
    return full;
  }
  void CountVerifiedGeometry() override { ++verified; }
  bool MeshWatchActive() const override { return mesh_watch; }
  void BindGroup(const NativePublishedGroupKey&, const NativeStaticGroupPassView&,
                 NativeStaticGroupBinding& out) override {
    ++binds;
    // Each bind allocates a new material, so a changed pointer shows that the binding was built
    // again and an unchanged one that it was reused.
    out.material = std::make_shared<int>(binds);
    // Without this the binding's world stays unset, which is what the resolver reports as code 12.
    if (program_has_world) out.world = NativeStaticWorldConstant{"g_mWorld", 0};
    out.world_as_stored = true;
  }

  bool pending = false;
  bool in_sources = true;
  std::uint64_t sources_identity = kIdentity;
  bool has_retained = true;
  NativeRetainedStaticGroup retained;
  bool geometry_published = true;
  NativeTrackedBufferState vertex;
  NativeTrackedBufferState index;
  std::optional<std::array<std::uint64_t, 4>> cached;
  // Empty by default, so a case that clears the cached answer gets none from the full check either
  // unless it sets one.
  std::optional<NativeFullGeometryCheck> full;
  bool mesh_watch = false;
  bool program_has_world = true;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> budgets;
  int full_checks = 0;
  int verified = 0;
  int binds = 0;
};

// The width goes into words 2 and 8, so View(640) differs from View() in two words and in nothing
// else. The target keeps its defaults.
NativeStaticGroupPassView View(std::uint32_t width = 1280) {
  NativeStaticGroupPassView view;
  view.words = {0, 0, width, 720, 0, 0x3F800000, 0, 0, width, 720, 0};
  view.valid = true;
  return view;
}

NativePublishedGroupKey Key() {
  NativePublishedGroupKey key;
  key.group = kGroup;
  key.geometry_count = 1;
  key.identity = kIdentity;
  key.program = &kProgram;
  key.vertex_shader = 0x82030800;
  key.pixel_shader = 0x82030880;
  return key;
}

// Sets the flags to known values for one scope and puts the same fixed values back at the end, not
// the ones found at the start. Because the destructor does it, a fatal assertion that returns
// early cannot leak a changed flag into the next test. The constructor also zeroes the count of
// pass view reads, which a later test compares with exact numbers.
struct Options {
  Options() {
    FLAGS_qel_native_retirement_audit_storage_() = false;
    FLAGS_qel_native_geometry_verify_initial_storage_() = 8;
    FLAGS_qel_native_geometry_verify_interval_storage_() = 256;
    ResetNativeOwnedPassViewReadsForTest();
  }
  ~Options() {
    FLAGS_qel_native_retirement_audit_storage_() = false;
    FLAGS_qel_native_geometry_verify_initial_storage_() = 8;
    FLAGS_qel_native_geometry_verify_interval_storage_() = 256;
  }
};

// Each row changes one thing in a passing setup and names the code that change must give. Rows
// that need the full check first clear the cached answer, since a cached answer settles the matter
// before the full one is asked.
TEST(PublishedStaticGroupsTest, EachCheckRefusesWithItsCodeAndLeavesTheBindingAsItWas) {
  struct Case {
    const char* name;
    std::function<void(FakeGroupState&, NativePublishedGroupKey&, NativePublishedResolveCallbacks&)> change;
    std::uint32_t code;
  };
  const auto uncached = [](FakeGroupState& s) { s.cached.reset(); };
  const Case cases[] = {
      {"nothing changed", [](auto&, auto&, auto&) {}, 0},
      {"pending physical writes", [](auto& s, auto&, auto&) { s.pending = true; }, 1},
      {"the group left the sources", [](auto& s, auto&, auto&) { s.in_sources = false; }, 2},
      {"another revision in the sources", [](auto& s, auto&, auto&) { s.sources_identity = 8; }, 2},
      {"no retained record", [](auto& s, auto&, auto&) { s.has_retained = false; }, 2},
      {"the published record is of another revision", [](auto&, auto& k, auto&) { k.identity = 8; }, 2},
      {"no published geometry", [](auto& s, auto&, auto&) { s.geometry_published = false; }, 3},
      {"another geometry count", [](auto&, auto& k, auto&) { k.geometry_count = 2; }, 4},
      {"a deferred identity of another source",
       [](auto&, auto& k, auto&) {
         // The key now claims a source of its own, {1, 2, 3, 4}, which differs from the retained
         // one, and the mismatch is code 5.
         k.deferred = true;
         k.deferred_source = {1, 2, 3, 4};
       },
       5},
      {"the device binds other geometry",
       [](auto&, auto&, auto& c) { c.geometry = [](const NativeSceneGeometrySource&) { return false; }; }, 6},
      {"the vertex buffer is not tracked", [](auto& s, auto&, auto&) { s.vertex.found = false; }, 7},
      {"the index buffer is not registered", [](auto& s, auto&, auto&) { s.index.registered = false; }, 7},
      {"the vertex buffer is not live", [](auto& s, auto&, auto&) { s.vertex.live = false; }, 7},
      {"the index buffer is of another generation", [](auto& s, auto&, auto&) { s.index.generation = 5; }, 7},
      {"the cached check saw other identities", [](auto& s, auto&, auto&) { s.cached = {{1, 2, 3, 5}}; }, 9},
      {"no cached answer and no full one", [&](auto& s, auto&, auto&) { uncached(s); }, 8},
      {"no cached answer, a buffer never published",
       [&](auto& s, auto&, auto&) {
         // The full check would pass here, so the refusal comes from the unpublished index buffer
         // alone.
         uncached(s);
         s.index.published = false;
         s.full = NativeFullGeometryCheck{false, s.retained.observed};
       },
       8},
      {"the full check found an unreported write",
       [&](auto& s, auto&, auto&) {
         // The identities match, so only the true flag, an unreported write, causes code 17.
         uncached(s);
         s.full = NativeFullGeometryCheck{true, s.retained.observed};
       },
       17},
      {"the full check saw other identities",
       [&](auto& s, auto&, auto&) {
         // Wrong identities are code 17 when the full check finds them, but 9 when the cached
         // check does.
         uncached(s);
         s.full = NativeFullGeometryCheck{false, {9, 9, 9, 9}};
       },
       17},
      {"the full check verified the bytes",
       [&](auto& s, auto&, auto&) {
         // No unreported write and the observed identities: the full answer replaces the missing
         // cached one and the group resolves.
         uncached(s);
         s.full = NativeFullGeometryCheck{false, s.retained.observed};
       },
       0},
      {"the device runs other shaders",
       [](auto&, auto&, auto& c) { c.shaders = [](std::uint32_t, std::uint32_t) { return false; }; }, 10},
      {"a view of no width", [](auto&, auto&, auto& c) { c.read_view = [] { return View(0); }; }, 11},
      {"a program without a world constant", [](auto& s, auto&, auto&) { s.program_has_world = false; }, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Constructed anew for each row, so one case cannot hand flags or counts to the next.
    const Options options;
    FakeGroupState state;
    NativePublishedGroupKey key = Key();
    NativePublishedResolveCallbacks callbacks;
    // Only the view reader is set. The geometry and shader callbacks stay empty, and the row
    // without a change shows that an empty one refuses nothing.
    callbacks.read_view = [] { return View(); };
    c.change(state, key, callbacks);
    NativeStaticGroupBinding binding;
    const std::uint32_t instances[] = {kInstance};
    // No view is passed in, so the resolver has to call read_view; the row with a zero width
    // depends on that.
    const NativePublishedGroupResolution result =
        ResolveNativePublishedStaticGroupLocked(state, key, instances, std::nullopt, &callbacks, binding);
    EXPECT_EQ(result.code, c.code);
    // The binding starts out invalid, so after a refusal it must still be invalid and the result
    // must carry no pointer to it.
    EXPECT_EQ(binding.valid, c.code == 0);
    EXPECT_EQ(result.binding != nullptr, c.code == 0);
    if (c.code == 0) {
      EXPECT_EQ(binding.program, &kProgram);
      EXPECT_EQ(binding.geometry, &kGeometry);
      EXPECT_TRUE(result.viewport.has_value());
    }
  }
}

// One stranger is enough: the first instance is a member, the second is not, and the whole group
// is refused.
TEST(PublishedStaticGroupsTest, AnInstanceOutsideTheGroupsMembersIsCodeTwo) {
  const Options options;
  FakeGroupState state;
  NativeStaticGroupBinding binding;
  const std::uint32_t instances[] = {kInstance, kInstance + 0x1C};
  EXPECT_EQ(ResolveNativePublishedStaticGroupLocked(state, Key(), instances, View(), nullptr, binding).code, 2u);
}

TEST(PublishedStaticGroupsTest, TheBindingIsReusedForTheSameProgramGeometryAndView) {
  const Options options;
  FakeGroupState state;
  NativeStaticGroupBinding binding;
  const std::uint32_t instances[] = {kInstance};
  ASSERT_EQ(ResolveNativePublishedStaticGroupLocked(state, Key(), instances, View(), nullptr, binding).code, 0u);
  // Holding a reference keeps the first material allocated, so a later one cannot land at the same
  // address and make the inequality below fail by chance.
  const auto material = binding.material;
  // The same view in other words' valid flag: still equal.
  NativeStaticGroupPassView same = View();
  // Only the flag changes. The words are equal, so the binding is reused and the bind count stays
  // at 1.
  same.valid = false;
  ASSERT_EQ(ResolveNativePublishedStaticGroupLocked(state, Key(), instances, same, nullptr, binding).code, 0u);
  EXPECT_EQ(state.binds, 1);
  EXPECT_EQ(binding.material, material);
  // Another view builds again.
  ASSERT_EQ(ResolveNativePublishedStaticGroupLocked(state, Key(), instances, View(640), nullptr, binding).code, 0u);
  EXPECT_EQ(state.binds, 2);
  EXPECT_NE(binding.material, material);
  // A refusal keeps the binding.
  state.pending = true;
  // At this point the binding belongs to the 640 view. The refused call asks for the 1280 one, and
  // the old binding must survive it untouched.
  const auto kept = binding.material;
  EXPECT_EQ(ResolveNativePublishedStaticGroupLocked(state, Key(), instances, View(), nullptr, binding).code, 1u);
  EXPECT_TRUE(binding.valid);
  EXPECT_EQ(binding.material, kept);
}

// The initial budget is held to 0 through 65536 and the interval to 0 through 1048576, so 100000
// and 2000000 come out as the upper limits and -1 and -5 as 0. The audit or the mesh watch turns
// the default 8 and 256 into 0 and 0.
TEST(PublishedStaticGroupsTest, TheBudgetIsClampedAndZeroUnderTheRetirementAuditOrTheMeshWatch) {
  struct Case {
    const char* name;
    bool audit;
    bool mesh_watch;
    std::int32_t initial;
    std::int32_t interval;
    std::pair<std::uint64_t, std::uint64_t> budget;
  };
  const Case cases[] = {
      {"defaults", false, false, 8, 256, {8, 256}},
      {"clamped above", false, false, 100000, 2000000, {65536, 1048576}},
      {"clamped below", false, false, -1, -5, {0, 0}},
      {"retirement audit", true, false, 8, 256, {0, 0}},
      {"mesh watch", false, true, 8, 256, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Options options;
    // Set after the Options object is built, because its constructor would overwrite these values.
    FLAGS_qel_native_retirement_audit_storage_() = c.audit;
    FLAGS_qel_native_geometry_verify_initial_storage_() = c.initial;
    FLAGS_qel_native_geometry_verify_interval_storage_() = c.interval;
    FakeGroupState state;
    state.mesh_watch = c.mesh_watch;
    NativeStaticGroupBinding binding;
    // The code is not looked at; the call only has to get as far as the cached check, which
    // records the budget. An empty instance list is no obstacle.
    ResolveNativePublishedStaticGroupLocked(state, Key(), {}, View(), nullptr, binding);
    // Fatal on purpose: without a recorded budget the next line would index an empty vector.
    ASSERT_EQ(state.budgets.size(), 1u);
    EXPECT_EQ(state.budgets[0], c.budget);
  }
}

TEST(PublishedStaticGroupsTest, TheFullCheckIsNeverRunUnderTheAuditOrWithIntervalZero) {
  for (const bool audit : {true, false}) {
    SCOPED_TRACE(audit ? "retirement audit" : "interval 0");
    const Options options;
    FLAGS_qel_native_retirement_audit_storage_() = audit;
    // Under the audit the interval keeps its default of 256, so each pass of the loop tests one
    // cause alone.
    if (!audit) FLAGS_qel_native_geometry_verify_interval_storage_() = 0;
    FakeGroupState state;
    state.cached.reset();
    // This answer would resolve the group if it were asked for, so code 8 together with a count of
    // zero proves that it was not.
    state.full = NativeFullGeometryCheck{false, state.retained.observed};
    NativeStaticGroupBinding binding;
    EXPECT_EQ(ResolveNativePublishedStaticGroupLocked(state, Key(), {}, View(), nullptr, binding).code, 8u);
    EXPECT_EQ(state.full_checks, 0);
  }
}

TEST(PublishedStaticGroupsTest, ADeferredIdentitySkipsTheGeometryCallback) {
  const Options options;
  FakeGroupState state;
  NativePublishedGroupKey key = Key();
  key.deferred = true;
  // The deferred source equals the retained one, so the check that gives code 5 passes.
  key.deferred_source = state.retained.source;
  int calls = 0;
  NativePublishedResolveCallbacks callbacks;
  // The callback would refuse with code 6 if it ran; code 0 and no calls show that the deferred
  // identity takes its place.
  callbacks.geometry = [&](const NativeSceneGeometrySource&) {
    ++calls;
    return false;
  };
  NativeStaticGroupBinding binding;
  EXPECT_EQ(ResolveNativePublishedStaticGroupLocked(state, key, {}, View(), &callbacks, binding).code, 0u);
  EXPECT_EQ(calls, 0);
}

TEST(PublishedStaticGroupsTest, OnlyViewsFromThePassAreCountedAndAuditedAndAMissingOneThrows) {
  const Options options;
  FakeGroupState state;
  NativeStaticGroupBinding binding;
  NativePublishedResolveCallbacks callbacks;
  int audits = 0;
  callbacks.audit_view = [&](const NativeStaticGroupPassView&) { ++audits; };
  callbacks.read_view = [] { return View(); };
  // A view obtained through read_view is neither counted nor audited, so the count stays at 0.
  ResolveNativePublishedStaticGroupLocked(state, Key(), {}, std::nullopt, &callbacks, binding);
  EXPECT_EQ(NativeOwnedPassViewReadsForTest(), 0u);
  // A view passed in by the caller raises the count and runs the audit once, although the binding
  // already matches it.
  ResolveNativePublishedStaticGroupLocked(state, Key(), {}, View(), &callbacks, binding);
  EXPECT_EQ(NativeOwnedPassViewReadsForTest(), 1u);
  EXPECT_EQ(audits, 1);
  // An exception from the audit is not turned into a refusal code; it leaves the resolver as it
  // is.
  callbacks.audit_view = [](const NativeStaticGroupPassView&) {
    throw std::runtime_error("native inherited viewport or targets changed without a pass boundary");
  };
  EXPECT_THROW(ResolveNativePublishedStaticGroupLocked(state, Key(), {}, View(), &callbacks, binding),
               std::runtime_error);
  // With neither a view nor a reader the resolver throws rather than returning a code.
  NativePublishedResolveCallbacks no_reader;
  try {
    ResolveNativePublishedStaticGroupLocked(state, Key(), {}, std::nullopt, &no_reader, binding);
    ADD_FAILURE() << "no throw";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "native static instance has no pass view");
  }
}

TEST(PublishedStaticGroupsTest, PassViewsCompareTheirWordsAndTargetsOnly) {
  NativeStaticGroupPassView a = View();
  NativeStaticGroupPassView b = View();
  b.valid = false;
  EXPECT_TRUE(NativeStaticPassViewEquals(a, b));
  // The flags already differ and did not matter, so this last word alone makes the views unequal.
  b.words[10] = 1;
  EXPECT_FALSE(NativeStaticPassViewEquals(a, b));
  // Copying the other view undoes the changed word, leaving the target's width as the one
  // difference.
  b = a;
  b.target.width = 1;
  EXPECT_FALSE(NativeStaticPassViewEquals(a, b));
}

TEST(PublishedStaticGroupsTest, TheBufferReportsRefreshOnlyRegisteredBuffersUnlessSkipped) {
  NativeWriteSubscriptionHub hub;
  NativeGeometryBufferReports reports;
  reports.hub = &hub;
  reports.buffers = {0x100, 0x200};
  reports.registered = {true, false};
  // The generations 99 and 98 are markers: a refresh that touches a report replaces its number.
  reports.reports[0].generation = 99;
  reports.reports[1].generation = 98;
  // With skip set even the registered buffer's report is left alone.
  reports.skip = true;
  RefreshNativeGeometryBufferReports(&reports);
  EXPECT_EQ(reports.reports[0].generation, 99u);
  reports.skip = false;
  RefreshNativeGeometryBufferReports(&reports);
  // No subscription of 0x100 in the hub: an empty report.
  EXPECT_FALSE(reports.reports[0].valid);
  EXPECT_EQ(reports.reports[0].generation, 0u);
  // The second buffer is not registered, so its marker survives the refresh that emptied the first
  // report.
  EXPECT_EQ(reports.reports[1].generation, 98u);
}

}  // namespace
}  // namespace qel::native
