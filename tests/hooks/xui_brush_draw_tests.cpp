// The XUI brush path through the utility draw override: the brush
// contract, the declaration, the depth contract, the programs compiled once,
// the guest registers bound and the triangles recorded, on synthetic guest
// memory with a recording fake back end and a fake compiler.

#include "native_graphics/hooks/draw/native_xui_brush_draw.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "native_graphics/bridge/guest_read_window.h"
#include "native_graphics/hooks/draw/native_utility_draw_steps.h"
#include "utility_draw_world.h"

namespace qel::native {
namespace {

using namespace utility_test;
using XuiBrushDrawTest = UtilityDrawWorld;

// A brush draw needs primitive 4, stride 8 and a vertex count that is a multiple of three, from 3
// up to 16383. That limit is 3 * 5461; 16386, the next multiple, is refused.
TEST_F(XuiBrushDrawTest, TheBrushContract) {
  Kind(kSolidSource);
  struct Case {
    const char* name;
    std::uint32_t count;
    std::uint32_t primitive;
    std::uint32_t stride;
    const char* error;
  };
  const Case cases[] = {
      {"three vertices", 3, 4, 8, nullptr},
      {"16383 vertices", 16383, 4, 8, nullptr},
      {"16386 vertices", 16386, 4, 8, "unsupported XUI textured output/topology"},
      {"four vertices", 4, 4, 8, "unsupported XUI textured output/topology"},
      {"no vertices", 0, 4, 8, "unsupported XUI textured output/topology"},
      {"a triangle fan", 6, 5, 8, "unsupported XUI textured output/topology"},
      {"stride 12", 6, 4, 12, "unsupported XUI textured output/topology"},
  };
  // Outcome's submitted count runs on across the cases, so a refused draw has to leave it where it
  // was.
  std::uint64_t submitted = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = Draw(c.count, c.primitive, c.stride);
    if (c.error == nullptr) ++submitted;
    EXPECT_EQ(outcome.submitted, submitted);
    if (c.error != nullptr) {
      EXPECT_NE(outcome.log.find(std::string("Native XUI textured draw: ") + c.error), std::string::npos) << outcome.log;
    } else {
      EXPECT_NE(outcome.log.find("Native XUI brush draw: submitted=" + std::to_string(submitted) +
                                 ", PS=PS_XuiSolid, vertices=" + std::to_string(c.count)),
                std::string::npos)
          << outcome.log;
    }
  }
}

// The three failing cases each change one thing, the surface or the declaration. Declarations are
// lists of three words for each element, so the six-word case has a second element, which the
// brush path refuses.
TEST_F(XuiBrushDrawTest, TheOutputAndTheDeclaration) {
  Kind(kSolidSource);
  struct Case {
    const char* name;
    std::uint32_t surface;
    std::vector<std::uint32_t> declaration;
    const char* error;
  };
  const Case cases[] = {
      {"the output surface", kSurface, {0, 0x002C23A5, 0}, nullptr},
      {"a foreign surface", kSurface + 0x100, {0, 0x002C23A5, 0}, "unsupported XUI textured output/topology"},
      {"position and texture coordinate", kSurface, {0, 0x002C23A5, 0, 8, 0x002C23A5, 0x00050000},
       "unsupported XUI position declaration"},
      {"a three-float position", kSurface, {0, 0x002A23B9, 0}, "unsupported XUI position declaration"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written for each case, since the word stays in guest memory and the foreign surface would
    // otherwise carry over to the next case.
    SetWord(kDevice + 0x2F88, c.surface);
    {
      Bridge& bridge = BridgeInstance();
      // The declaration is changed under the bridge lock, and the braces release it before the
      // draw.
      BridgeLock lock(bridge);
      Declare(c.declaration);
    }
    const Outcome outcome = Draw();
    if (c.error == nullptr) {
      EXPECT_NE(outcome.log.find("Native XUI brush draw: submitted="), std::string::npos) << outcome.log;
    } else {
      EXPECT_NE(outcome.log.find(c.error), std::string::npos) << outcome.log;
    }
  }
}

// The cases run in order on one world. Reversed depth is accepted only inside a scene, and the
// third case repeats the second to show that the reversed program is not compiled again.
TEST_F(XuiBrushDrawTest, TheDepthContractAndTheReversedProgram) {
  Kind(kSolidSource);
  struct Case {
    const char* name;
    bool scene;
    float min_depth;
    float max_depth;
    bool submitted;
    bool reversed;
  };
  const Case cases[] = {
      {"reversed outside a scene", false, 1.0f, 0.0f, false, false},
      {"reversed inside a scene", true, 1.0f, 0.0f, true, true},
      {"reversed again", true, 1.0f, 0.0f, true, true},
      {"plain inside a scene", true, 0.0f, 1.0f, true, false},
  };
  std::uint64_t submitted = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenScene(c.scene);
    Viewport(c.min_depth, c.max_depth);
    const Outcome outcome = Draw();
    if (c.submitted) ++submitted;
    EXPECT_EQ(outcome.submitted, submitted);
    // Holds in both directions: the message appears for a refused draw and must be absent for a
    // submitted one.
    EXPECT_EQ(outcome.log.find("unimplemented XUI depth contract") != std::string::npos, !c.submitted);
    if (c.submitted) {
      EXPECT_NE(outcome.log.find(std::string("scene=true, reverse_depth=") + (c.reversed ? "true" : "false")),
                std::string::npos)
          << outcome.log;
    }
  }
  // The four entries once, the reversed vertex entry once.
  const std::vector<std::string> compiled = {"VS_XuiTexture", "PS_XuiTexture", "PS_XuiSolid", "PS_XuiAlphaMask",
                                             "VS_XuiTexture reversed"};
  // The total over all four draws. The reversed vertex program comes last, and the plain draw at
  // the end adds nothing.
  EXPECT_EQ(g_compiled, compiled);
}

// A brush that samples needs an uploaded texture that is not also the surface being drawn to. The
// other two cases fail one of these conditions each.
TEST_F(XuiBrushDrawTest, TheBrushTexture) {
  struct Case {
    const char* name;
    std::uint32_t source;
    bool uploaded;
    bool aliased;
    const char* error;
  };
  const Case cases[] = {
      {"textured", kTexturedSource, true, false, nullptr},
      {"alpha mask", kAlphaMaskSource, true, false, nullptr},
      {"not uploaded", kTexturedSource, false, false, "XUI textured brush has no native texture"},
      {"the target's own texture", kTexturedSource, true, true, "unsupported or aliased XUI brush texture"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Kind(c.source);
    {
      Bridge& bridge = BridgeInstance();
      BridgeLock lock(bridge);
      SetTextureLocked(c.uploaded, c.aliased);
    }
    const Outcome outcome = Draw();
    if (c.error == nullptr) {
      EXPECT_NE(outcome.log.find("Native XUI brush draw: submitted="), std::string::npos) << outcome.log;
      bool textured = false;
      // Looks for a recorded call that begins with "texture", since a submitted draw alone does
      // not show that one was bound.
      for (const std::string& line : backend_->recorder.calls) textured = textured || line.rfind("texture", 0) == 0;
      EXPECT_TRUE(textured);
    } else {
      EXPECT_NE(outcome.log.find(c.error), std::string::npos) << outcome.log;
    }
  }
}

// The log names the first five submissions and the first ten refusals. A table test that looks for
// a line after each draw has to stay within these numbers.
TEST_F(XuiBrushDrawTest, TheCountLineAndTheFailureLogAreRationed) {
  Kind(kSolidSource);
  int lines = 0;
  for (int i = 0; i < 7; ++i) {
    if (Draw().log.find("Native XUI brush draw: submitted=") != std::string::npos) ++lines;
  }
  EXPECT_EQ(lines, 5);
  int failures = 0;
  for (int i = 0; i < 12; ++i) {
    // Four vertices are not a multiple of three, so each of these draws is refused.
    if (Draw(4).log.find("Native XUI textured draw: ") != std::string::npos) ++failures;
  }
  EXPECT_EQ(failures, 10);
}

TEST_F(XuiBrushDrawTest, TheDirectRouteBindsOnTheContext) {
  Kind(kSolidSource);
  // With the seam option off the draw takes the direct route, where binding comes before the draw
  // call. The refusal therefore leaves the submitted count at 0 but entries in the direct log.
  FLAGS_qel_native_seam_draws_storage_() = false;
  const Outcome outcome = Draw();
  // Without Direct3D 11 the draw itself is refused, after the binds.
  EXPECT_EQ(outcome.submitted, 0u);
  EXPECT_NE(outcome.log.find("native utility direct draw has no Direct3D 11 context"), std::string::npos)
      << outcome.log;
  EXPECT_FALSE(direct_log_.empty());
}

// Outside a scene the brush goes to the record's output surface, which no
// guest target scope names; inside one, to the guest's targets.
TEST_F(XuiBrushDrawTest, OutsideASceneTheDirectRouteDrawsIntoTheOutputSurface) {
  Kind(kSolidSource);
  FLAGS_qel_native_seam_draws_storage_() = false;
  // The draw itself is refused on this route, so the test judges it by the names of the binds in
  // the direct log.
  const auto bound = [this](const char* what) {
    return std::find(direct_log_.begin(), direct_log_.end(), what) != direct_log_.end();
  };
  Draw();
  EXPECT_TRUE(bound("colour target"));
  EXPECT_FALSE(bound("targets"));
  {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    const NativeFullScene& scene = FullSceneStateLocked(bridge).scenes.at(kOwner);
    // The log shows only that some colour target was bound; the pointer comparison shows it is the
    // output surface's.
    EXPECT_EQ(direct_->bound_colour_target, scene.output_surface->target.get());
  }
  // Without this, the colour target bound by the first draw would still be in the log and fail the
  // last check.
  direct_log_.clear();
  OpenScene(true);
  Draw();
  EXPECT_TRUE(bound("targets"));
  EXPECT_FALSE(bound("colour target"));
}

}  // namespace
}  // namespace qel::native

namespace qel::native {
namespace {

TEST(UtilityDeviceWindowTest, DevicesNearTheTopAreRefusedBeforeAnyRead) {
  struct Case {
    std::uint32_t device;
    const char* error;
  };
  kuv::memory::Memory memory;
  const GuestReader reader(memory.virtual_membase(), &memory);
  // The first two addresses leave 1024 bytes and 1 byte below the top of the 32-bit range and fail
  // the overflow check. The third leaves 12415 bytes, passes that check and is refused as a read
  // window.
  for (const Case& c : {Case{0xFFFFFC00u, "guest shader reference overflow"},
                        Case{0xFFFFFFFFu, "guest shader reference overflow"},
                        Case{0xFFFFCF81u, "invalid guest read window"}}) {
    // Stays empty if nothing is thrown, so a device that is accepted fails the comparison below.
    std::string error;
    try {
      OpenUtilityDeviceWindow(reader, c.device);
    } catch (const std::exception& refused) {
      error = refused.what();
    }
    EXPECT_EQ(error, c.error) << std::hex << c.device;
  }
}

}  // namespace
}  // namespace qel::native
