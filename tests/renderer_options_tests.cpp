/*
 * Checks the renderer's options, the presets that switch groups of gates on, and the option
 * combinations refused at start-up. The registry is compared with a golden listing, field by field
 * and in order. A preset word and a scene backend resolve to a bit mask, and a gate is on if the
 * mask or its own option says so. Some tests change process-wide options and must restore them,
 * because the registry test expects every listed option to hold its default.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "kuv/cvar.h"
#include "native_graphics/options/native_renderer_options.h"
#include "test_support/log_capture.h"
#include "test_support/option_type_name.h"

namespace qel::native {
namespace {

struct ListedOption {
  std::string name;
  std::string type;
  std::string category;
  std::string default_value;
  std::string range;  // "min to max", or "-"
  std::string help;
};

// Keeps empty fields, including a last one, so a line with five tabs gives six fields even when
// the default value is blank. "a", two tabs and "b" give "a", "" and "b".
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  // The search runs in the condition, and the step moves start just past the tab found. When no
  // tab is left, start marks the beginning of the last field, which is added after the loop.
  for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
    fields.push_back(line.substr(start, tab - start));
  }
  fields.push_back(line.substr(start));
  return fields;
}

std::vector<ListedOption> ReadListing() {
  const char* data = std::getenv("QELVANE_TEST_DATA");
  // An unset variable and a file that cannot be opened both end as an empty list; the size check
  // in the test then reports the cause.
  if (data == nullptr) return {};
  // Binary mode does no line-ending translation, so a carriage return in the listing would stay in
  // the help field and fail the comparison.
  std::ifstream in(std::string(data) + "/renderer_options.golden.txt", std::ios::binary);
  std::vector<ListedOption> options;
  for (std::string line; std::getline(in, line);) {
    const std::vector<std::string> f = SplitTabs(line);
    // Reports the bad line but reads on, so one run shows every malformed line. The line is left
    // out of the result, which keeps the indexing below within six fields.
    if (f.size() != 6) ADD_FAILURE() << "malformed listing line: " << line;
    if (f.size() == 6) options.push_back({f[0], f[1], f[2], f[3], f[4], f[5]});
  }
  return options;
}

// Writes the bounds the way the listing does: 0 and 100 give "0 to 100", a lone minimum of 1 gives
// "1 to ?". Fractions are cut off, so a bound of 0.5 reads as 0 and a change within the same whole
// number goes unnoticed.
std::string RangeText(const kuv::cvar::FlagEntry& entry) {
  if (!entry.min && !entry.max) return "-";
  const auto whole = [](const std::optional<double>& bound) {
    return bound ? std::to_string(static_cast<long long>(*bound)) : std::string("?");
  };
  return whole(entry.min) + " to " + whole(entry.max);
}

TEST(RendererOptions, RegistryMatchesTheListingInOrder) {
  const std::vector<ListedOption> listing = ReadListing();
  // The count is fixed, so adding or removing an option means updating both the listing and this
  // number. It also stops an empty listing from passing with nothing compared.
  ASSERT_EQ(listing.size(), 141u) << "QELVANE_TEST_DATA must hold renderer_options.golden.txt";

  for (const ListedOption& option : listing) {
    SCOPED_TRACE(option.name);
    const kuv::cvar::FlagEntry* entry = kuv::cvar::GetFlagInfo(option.name);
    // Fatal on purpose: the entry is dereferenced next.
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(test::OptionTypeName(entry->type), option.type);
    EXPECT_EQ(entry->category, option.category);
    EXPECT_EQ(entry->default_value, option.default_value);
    EXPECT_EQ(RangeText(*entry), option.range);
    EXPECT_EQ(entry->description, option.help);
    EXPECT_TRUE(entry->allowed.empty());
    EXPECT_FALSE(entry->debug_only);
    EXPECT_EQ(entry->lifecycle, kuv::cvar::Lifecycle::kLive);
    // Untouched since start-up, every variable still holds its default.
    EXPECT_EQ(kuv::cvar::GetFlagByName(option.name), option.default_value);
  }

  std::set<std::string> names;
  for (const ListedOption& option : listing) names.insert(option.name);
  std::vector<std::string> registered;
  // Keeps the registry's own order and drops names the listing does not have, so unrelated options
  // may be registered in between without failing the order check.
  for (const std::string& name : kuv::cvar::ListFlags()) {
    if (names.count(name) != 0) registered.push_back(name);
  }
  // Must stop the test on a mismatch, since the loop below indexes both vectors with one counter.
  ASSERT_EQ(registered.size(), listing.size());
  for (std::size_t i = 0; i < listing.size(); ++i) EXPECT_EQ(registered[i], listing[i].name) << "position " << i;
}

TEST(RendererOptions, NativeHostOptionsAreRegistered) {
  struct Case {
    const char* name;
    std::uint32_t type;
    // Defaults are compared as text, so a bool is "true" or "false" and a number is its digits.
    const char* default_value;
  };
  const Case cases[] = {
      {"qel_native_host", kuv::cvar::kTypeBool, "true"},
      {"qel_native_vsync", kuv::cvar::kTypeBool, "true"},
      {"qel_native_host_timings", kuv::cvar::kTypeBool, "false"},
      {"qel_native_host_capture", kuv::cvar::kTypeString, ""},
      {"qel_native_host_capture_after_ms", kuv::cvar::kTypeInt32, "0"},
      {"qel_native_host_capture_require_image", kuv::cvar::kTypeBool, "false"},
  };
  for (const Case& c : cases) {
    const kuv::cvar::FlagEntry* entry = kuv::cvar::GetFlagInfo(c.name);
    ASSERT_NE(entry, nullptr) << c.name;
    EXPECT_EQ(entry->type, c.type) << c.name;
    EXPECT_EQ(entry->default_value, c.default_value) << c.name;
    EXPECT_EQ(entry->category, "QELVANE") << c.name;
  }
}

TEST(RendererOptions, EveryGateIsABoolOptionOfItsName) {
  // Walks the enum by number, so gates must stay contiguous from 0 and kNativeGateCount must be
  // one past the last.
  for (std::uint32_t i = 0; i < kNativeGateCount; ++i) {
    const auto gate = static_cast<NativeGate>(i);
    const std::string option = NativeGateOptionNameForTest(gate);
    const kuv::cvar::FlagEntry* entry = kuv::cvar::GetFlagInfo(option);
    ASSERT_NE(entry, nullptr) << option;
    EXPECT_EQ(entry->type, kuv::cvar::kTypeBool) << option;
    // Compares the value read through the gate with the one stored under its name, which can show
    // a gate tied to another option when their values differ.
    EXPECT_EQ(kuv::cvar::GetFlagByName(option), NativeGateOption(gate) ? "true" : "false") << option;
  }
  EXPECT_EQ(NativeGateName(NativeGate::kHost), "host");
  EXPECT_EQ(NativeGateName(NativeGate::kFullFrame), "full_frame");
}

TEST(RendererPreset, ResolvesWordsAndSceneBackends) {
  struct Case {
    const char* preset;
    const char* scene_backend;
    NativeGateMask mask;
    bool off_on_scene_backend;
  };
  // Native is accepted on d3d12 and d3d12-warp only; on the other backends listed, the empty and
  // upper-case ones included, it resolves to mask 0 with the flag set. World and full keep their
  // masks on d3d11. An empty preset means off, without the flag.
  const Case cases[] = {
      {"", "d3d12", 0, false},
      {"off", "d3d12", 0, false},
      {"world", "d3d12", 0x3FFFF, false},
      {"world", "d3d11", 0x3FFFF, false},
      {"full", "d3d11", 0x1FFFFF, false},
      {"native", "d3d12", 0x3FFFFF, false},
      {"native", "d3d12-warp", 0x3FFFFF, false},
      {"native", "d3d11", 0, true},
      {"native", "", 0, true},
      {"native", "D3D12", 0, true},
  };
  for (const Case& c : cases) {
    const NativePresetResolution resolution = ResolveNativeRendererPresetFor(c.preset, c.scene_backend);
    EXPECT_EQ(resolution.mask, c.mask) << c.preset << " on " << c.scene_backend;
    EXPECT_EQ(resolution.off_on_scene_backend, c.off_on_scene_backend) << c.preset << " on " << c.scene_backend;
  }
  // Each preset's lowest gates: world stops before model publication, full before the full frame.
  EXPECT_EQ(NativeRendererPresetMask(NativeRendererPreset::kWorld), NativeGateBit(NativeGate::kModelPublication) - 1);
  EXPECT_EQ(NativeRendererPresetMask(NativeRendererPreset::kFull), NativeGateBit(NativeGate::kFullFrame) - 1);
}

TEST(RendererPreset, RefusesOtherWords) {
  // Words must match exactly, with no trimming and no case folding. A wrong word throws instead of
  // falling back to off, and the message quotes it, which makes a stray space visible.
  for (const char* word : {"Native", "WORLD", " off", "native ", "guest"}) {
    try {
      ResolveNativeRendererPresetFor(word, "d3d12");
      ADD_FAILURE() << "accepted " << word;
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()),
                std::string("qel_native_renderer must be off, world, full or native, not '") + word + "'");
    }
  }
}

TEST(RendererPreset, GateListsAddOptionsToThePreset) {
  struct Case {
    NativeGateMask mask;
    NativeGateMask options;
    NativeGate gate;
    bool on;
  };
  const Case cases[] = {
      // An option switched on keeps its gate on under every preset.
      {0x3FFFF, NativeGateBit(NativeGate::kModelPass), NativeGate::kModelPass, true},
      {0, NativeGateBit(NativeGate::kSeamDraws), NativeGate::kSeamDraws, true},
      // The preset never turns a gate off: an option left false does not mask it.
      {0x3FFFFF, 0, NativeGate::kFullFrame, true},
      {0x1FFFFF, 0, NativeGate::kFullFrame, false},
      {0x3FFFF, 0, NativeGate::kModelPublication, false},
      {0x3FFFF, 0, NativeGate::kStaticWorldPass, true},
  };
  for (const Case& c : cases) {
    // The lists come from the preset mask combined with the options: mask 0 with only the seam
    // draws option still puts seam_draws in the on list.
    const NativeGateLists lists = NativeGateStateLists(c.mask, c.options);
    const std::string name(NativeGateName(c.gate));
    const std::string& expected = c.on ? lists.on : lists.off;
    const std::string& other = c.on ? lists.off : lists.on;
    // Commas are added around both the list and the name so that only a whole name matches, the
    // first and last in the list included.
    EXPECT_NE(("," + expected + ",").find("," + name + ","), std::string::npos) << name;
    EXPECT_EQ(("," + other + ",").find("," + name + ","), std::string::npos) << name;
  }
  const NativeGateLists world = NativeGateStateLists(0x3FFFF, 0);
  // The names left off by world are the four highest gates, 18 to 21, listed in gate order.
  EXPECT_EQ(world.off, "model_publication,model_pass,post_finish,full_frame");
  EXPECT_EQ(NativeGateStateLists(0x3FFFFF, 0).off, "");
}

TEST(RendererPreset, NativeOnAnotherSceneBackendWarnsAndRunsOff) {
  const std::string warning =
      "Native renderer: preset native needs the d3d12 scene backend (the full frame has never run on 'd3d11'); "
      "using preset off, the guest renderer";
  {
    // This capture ends with the block, so the warning cannot leak into the log checked for
    // d3d12-warp.
    test::LogCapture log;
    EXPECT_EQ(ResolveAndLogNativeRendererPreset("native", "d3d11"), 0u);
    const std::string text = log.Text();
    EXPECT_NE(text.find(warning), std::string::npos) << text;
    // The first and last positions agree only if the text occurs once.
    EXPECT_EQ(text.find(warning), text.rfind(warning)) << "warned twice";
    EXPECT_TRUE(log.Contains("Native renderer: preset=native (off on this scene backend) on=[")) << text;
  }
  test::LogCapture log;
  // The mask is only returned here. It must not become the process mask, because the next test
  // expects scene_queued to be off before it resolves its own preset.
  EXPECT_EQ(ResolveAndLogNativeRendererPreset("native", "d3d12-warp"), 0x3FFFFFu);
  EXPECT_FALSE(log.Contains("needs the d3d12 scene backend"));
  EXPECT_TRUE(log.Contains("Native renderer: preset=native on=[")) << log.Text();
}

// The preset is resolved once per process, so this is the only test that
// resolves the process-wide mask.
TEST(RendererPreset, ResolvesTheProcessMaskOnceAndLogsIt) {
  test::LogCapture log;
  ASSERT_TRUE(kuv::cvar::SetFlagByName("qel_native_renderer", "world"));
  ASSERT_TRUE(kuv::cvar::SetFlagByName("qel_native_scene_backend", "d3d12"));
  // Model pass lies outside the world preset, so it can only come on through this option.
  ASSERT_TRUE(kuv::cvar::SetFlagByName("qel_native_model_pass", "true"));
  // Until the preset is resolved, no preset bits apply and a gate follows its own option alone.
  EXPECT_FALSE(NativeGateEnabled(NativeGate::kSceneQueued));

  ResolveNativeRendererPreset();
  // The mask holds the preset only. The model pass option is not merged in, although
  // NativeGateEnabled reports that gate as on.
  EXPECT_EQ(NativeFeatureGateMask(), 0x3FFFFu);
  EXPECT_TRUE(NativeGateEnabled(NativeGate::kSceneQueued));
  EXPECT_TRUE(NativeGateEnabled(NativeGate::kModelPass));
  EXPECT_FALSE(NativeGateEnabled(NativeGate::kFullFrame));
  EXPECT_TRUE(log.Contains("Native renderer: preset=world on=[host,shader_bridge,seam_draws,"));
  // Model pass follows static_world_pass directly because names appear in gate order and
  // model_publication, which lies between them, is off.
  EXPECT_TRUE(log.Contains(",static_world_pass,model_pass] off=[model_publication,post_finish,full_frame]"));

  // Later changes of the preset wait for the next run.
  ASSERT_TRUE(kuv::cvar::SetFlagByName("qel_native_renderer", "native"));
  ResolveNativeRendererPreset();
  EXPECT_EQ(NativeFeatureGateMask(), 0x3FFFFu);

  // Restores the options for the other tests, but the resolved mask stays at world for the rest of
  // the process.
  kuv::cvar::ResetToDefault("qel_native_renderer");
  kuv::cvar::ResetToDefault("qel_native_scene_backend");
  kuv::cvar::ResetToDefault("qel_native_model_pass");
}

TEST(RendererStartupOptions, RefusesContradictions) {
  // A baseline that is accepted as it stands. Each row changes a fresh copy, so a refusal comes
  // from that row's change and not from an earlier one.
  NativeStartupOptions valid;
  valid.publish_frames = true;
  valid.shader_bridge_gate = true;
  valid.seam_draws_gate = true;
  valid.scene_backend = "d3d12";

  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*change)(NativeStartupOptions&);
    const char* error;  // null when accepted
  };
  // Of the backends tried here, d3d11 is the one accepted without seam draws; an empty name is
  // refused like d3d12, and the message repeats it as typed. Expected messages are compared in
  // full, so rewording one means changing its row as well.
  const Case cases[] = {
      {"valid", [](NativeStartupOptions&) {}, nullptr},
      {"preview without publication",
       [](NativeStartupOptions& o) {
         o.preview_window = true;
         o.publish_frames = false;
       },
       "native preview requires native frame publication"},
      {"publication without bridge", [](NativeStartupOptions& o) { o.shader_bridge_gate = false; },
       "native frame publication requires native shader bridge"},
      {"d3d12 without seam draws", [](NativeStartupOptions& o) { o.seam_draws_gate = false; },
       "--qel_native_scene_backend=d3d12 needs --qel_native_seam_draws=true: a draw issued straight to the D3D11 "
       "context cannot bind a resource that lives on another device"},
      {"d3d11 without seam draws",
       [](NativeStartupOptions& o) {
         o.seam_draws_gate = false;
         o.scene_backend = "d3d11";
       },
       nullptr},
      {"empty scene backend without seam draws",
       [](NativeStartupOptions& o) {
         o.seam_draws_gate = false;
         o.scene_backend = "";
       },
       "--qel_native_scene_backend= needs --qel_native_seam_draws=true: a draw issued straight to the D3D11 "
       "context cannot bind a resource that lives on another device"},
      {"wait validation without fence probe", [](NativeStartupOptions& o) { o.validate_wait = true; },
       "native wait validation requires native shader bridge and fence probe"},
      {"wait validation with fence probe",
       [](NativeStartupOptions& o) {
         o.validate_wait = true;
         o.fence_probe = true;
       },
       nullptr},
      {"backend preview without publication",
       [](NativeStartupOptions& o) {
         o.backend_preview = true;
         o.publish_frames = false;
       },
       "--qel_native_backend_preview needs --qel_native_publish_frames: it draws the frames the renderer "
       "publishes"},
  };
  for (const Case& c : cases) {
    NativeStartupOptions options = valid;
    c.change(options);
    const std::optional<std::string> refused = RefusedNativeOptionCombination(options);
    if (c.error == nullptr) {
      EXPECT_FALSE(refused.has_value()) << c.what << ": " << refused.value_or("");
    } else {
      // An options set wrongly accepted shows up as "accepted" next to the expected message
      // instead of reading an empty optional.
      EXPECT_EQ(refused.value_or("accepted"), c.error) << c.what;
    }
  }
}

}  // namespace
}  // namespace qel::native
