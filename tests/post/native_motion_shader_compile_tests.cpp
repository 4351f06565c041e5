// The motion-vector shaders through the system's Direct3D compiler: the
// triangle, camera, velocity and debug shaders and every velocity variant.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "native_graphics/post/native_motion_vector_pass.h"

namespace qel::native {
namespace {

// Sends the pass's shader sources to the system compiler with the entry point, profile and defines
// listed for each, expecting bytecode, and then one broken source, expecting an exception. The
// cases sit in a table and the loop catches per case, so a failing shader is reported by name and
// the others still run.
TEST(NativeMotionShaderCompileTest, EveryShaderAndVariantCompiles) {
  ASSERT_NE(SystemNativeMotionShaderCompiler(), nullptr);
  // Other motion tests install a fake compiler through this setter; null leaves none installed, so
  // the results below come from the real one.
  SetNativeMotionShaderCompilerForTesting(nullptr);
  struct Case {
    const char* name;
    const std::string* source;
    const char* entry;
    const char* profile;
    std::vector<NativeMotionShaderDefine> defines;
  };
  const std::vector<Case> cases = {
      {"triangle", &NativeMotionTriangleShaderSource(), "VS", "vs_5_0", {}},
      {"camera", &NativeMotionCameraShaderSource(), "PS", "ps_5_0", {}},
      {"velocity pixel", &NativeMotionVelocityPixelShaderSource(), "PS", "ps_5_0", {}},
      {"debug", &NativeMotionDebugShaderSource(), "PS", "ps_5_0", {}},
      {"rigid", &NativeMotionVelocityVertexShaderSource(), "VS", "vs_5_0", {}},
      {"instanced", &NativeMotionVelocityVertexShaderSource(), "VS", "vs_5_0", {{"INSTANCED", "1"}}},
      {"skinned float4", &NativeMotionVelocityVertexShaderSource(), "VS", "vs_5_0",
       {{"SKINNED", "1"}, {"INDEX_TYPE", "float4"}}},
      {"skinned int4 weighted", &NativeMotionVelocityVertexShaderSource(), "VS", "vs_5_0",
       {{"SKINNED", "1"}, {"INDEX_TYPE", "int4"}, {"WEIGHTED", "1"}}},
      {"skinned uint4 weighted", &NativeMotionVelocityVertexShaderSource(), "VS", "vs_5_0",
       {{"SKINNED", "1"}, {"INDEX_TYPE", "uint4"}, {"WEIGHTED", "1"}}},
  };
  for (const Case& c : cases) {
    try {
      EXPECT_FALSE(CompileNativeMotionShader(*c.source, c.entry, c.profile, c.defines).empty()) << c.name;
    } catch (const std::exception& e) {
      ADD_FAILURE() << c.name << ": " << e.what();
    }
  }
  try {
    // The name it returns is declared nowhere, so this source cannot compile.
    CompileNativeMotionShader("float4 PS() : SV_TARGET { return undefined_name; }", "PS", "ps_5_0", {});
    ADD_FAILURE() << "a broken source compiled";
  } catch (const std::runtime_error& e) {
    // A search from position 0 that must match at 0 is a prefix test; the size check then requires
    // the compiler's own text after the prefix.
    EXPECT_EQ(std::string(e.what()).rfind("native motion vector shader failed: ", 0), 0u) << e.what();
    EXPECT_GT(std::string(e.what()).size(), std::string("native motion vector shader failed: ").size());
  }
}

}  // namespace
}  // namespace qel::native
