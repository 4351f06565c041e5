/*
 * Runs the guest effect compiler against the real Direct3D shader compiler and checks targets,
 * includes, error texts, caching and the instanced variant. Most tests pass no device and look at
 * bytecode and reflection, and only the first creates shader objects. SubstitutingCompiler sits in
 * front of the system compiler and can swap the source of the instanced companion, which lets each
 * layout refusal be provoked on purpose. That hook is set process-wide and has to be cleared
 * before the object behind it is destroyed.
 */
#include "native_graphics/shaders/native_effect_compiler.h"

#include <gtest/gtest.h>

#include <d3d11.h>
#include <d3dcompiler.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "native_graphics/cache/native_cache_directory.h"
#include "native_graphics/shaders/native_effect_bytecode.h"
#include "native_graphics/shaders/native_instanced_variant.h"
#include "native_graphics/shaders/native_shader_blob.h"
#include "native_graphics/shaders/native_shader_cache.h"
#include "native_graphics/shaders/native_shader_compiler_seam.h"

namespace qel::native {
namespace {

using Microsoft::WRL::ComPtr;

// Uses the world matrix as a whole float4x4, which the instanced variant needs. The output has two
// members, so a dropped one can be noticed.
constexpr const char kVertexSource[] =
    "struct VO { float4 pos : SV_POSITION; float2 uv : TEXCOORD0; };\n"
    "float4x4 g_mWorld;\n"
    "VO main(float4 p : POSITION, float2 uv : TEXCOORD0) { VO o; o.pos = mul(p, g_mWorld); o.uv = uv; return o; }\n";

constexpr const char kPixelSource[] = "float4 tint;\nfloat4 PS(float4 c : COLOR0) : SV_TARGET { return c * tint; }\n";

// Only one case needs a device; made on first use and kept for the suite,
// so the compile-only cases start no device at all.
class EffectCompilerTest : public ::testing::Test {
 protected:
  static ID3D11Device* Device() {
    // The flag is kept apart from the pointer so that a failed attempt is remembered as well.
    // Without it each call on a machine with no suitable device would try again.
    if (!device_tried_) {
      device_tried_ = true;
      // Asks for this one level, so hardware below it yields a null pointer and the caller has to
      // check for that.
      const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
      if (FAILED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1, D3D11_SDK_VERSION,
                                   &device_, nullptr, nullptr))) {
        device_.Reset();
      }
    }
    return device_.Get();
  }
  // The device is shared through a static member, so it is released once after the last test and
  // not in TearDown.
  static void TearDownTestSuite() { device_.Reset(); }

  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    folder_ = std::filesystem::temp_directory_path() / ("qel-effect-compiler-" + name);
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_ / "Shader");
    SetNativeShaderCacheDirectory({});
    // Bytecode from an earlier test would otherwise answer a request and change the compile
    // counts.
    ClearNativeShaderMemoryCache();
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(folder_ / "Shader" / name, std::ios::binary) << text;
  }
  // Gives the include folder and the file name used in messages. The effect text itself is passed
  // in memory.
  std::filesystem::path EffectPath() const { return folder_ / "Shader" / "effect.fx"; }

  static ComPtr<ID3D11Device> device_;
  static bool device_tried_;
  std::filesystem::path folder_;
};

ComPtr<ID3D11Device> EffectCompilerTest::device_;
bool EffectCompilerTest::device_tried_ = false;

UINT ShaderVersion(ID3D11ShaderReflection* reflection) {
  D3D11_SHADER_DESC desc{};
  reflection->GetDesc(&desc);
  return desc.Version;
}
// The version word: program type in the high half (0 pixel, 1 vertex),
// the major version in bits 4 to 7.
UINT ShaderType(UINT version) { return version >> 16; }
// For example 0x00010050 gives type 1 and major version 5, a vertex shader of model 5.
UINT ShaderMajor(UINT version) { return (version >> 4) & 0xF; }

TEST_F(EffectCompilerTest, GuestProfileBecomesShaderModelFiveWithAndWithoutDevice) {
  const Effect effect{kVertexSource, {}, {}};
  // With a null device the result still has bytecode and reflection but no shader objects.
  NativeCompiledShader plain = CompileGuestEffect(nullptr, effect, {0, "main", "vs_3_0"}, EffectPath(), false);
  // The result keeps the guest's profile name, while the reflection below shows model 5.
  EXPECT_EQ(plain.profile, "vs_3_0");
  EXPECT_EQ(plain.entry_name, "main");
  ASSERT_TRUE(plain.reflection);
  EXPECT_EQ(ShaderType(ShaderVersion(plain.reflection.Get())), 1u);
  EXPECT_EQ(ShaderMajor(ShaderVersion(plain.reflection.Get())), 5u);
  EXPECT_FALSE(plain.vertex_shader);
  EXPECT_FALSE(plain.pixel_shader);
  // The skip stands after the checks that need no device, so those still run on a machine without
  // one.
  if (!Device()) GTEST_SKIP() << "no Direct3D 11 hardware device";
  NativeCompiledShader made = CompileGuestEffect(Device(), effect, {0, "main", "vs_3_0"}, EffectPath(), false);
  EXPECT_TRUE(made.vertex_shader);
  // The pixel path must fill only the pixel shader pointer, and its version word must carry type
  // 0.
  NativeCompiledShader pixel = CompileGuestEffectEntry(Device(), Effect{kPixelSource, {}, {}},
                                                       {1, "PS", "ps_3_0"}, EffectPath(), false);
  EXPECT_TRUE(pixel.pixel_shader);
  EXPECT_FALSE(pixel.vertex_shader);
  EXPECT_EQ(ShaderType(ShaderVersion(pixel.reflection.Get())), 0u);
}

TEST_F(EffectCompilerTest, IncludesBothCommonNamesAndRefusesFolders) {
  // The variable is declared in this file alone, so the effects below compile only if the include
  // was really opened.
  Write("Common.fx", "float4 shared_tint;\n");
  std::filesystem::create_directories(folder_ / "Shader" / "Folder.fx");
  for (const char* include : {"Common.fx", "../Common.fx"}) {
    SCOPED_TRACE(include);
    const Effect effect{std::string("#include \"") + include + "\"\n" +
                            "float4 PS() : SV_TARGET { return shared_tint; }\n",
                        {}, {}};
    NativeCompiledShader shader = CompileGuestEffect(nullptr, effect, {1, "PS", "ps_3_0"}, EffectPath(), false);
    EXPECT_NE(shader.reflection->GetVariableByName("shared_tint"), nullptr);
  }
  // Read here because the counters carry on from the work above.
  const NativeShaderCacheStats before = ReadNativeShaderCacheStats();
  const Effect folder{"#include \"Folder.fx\"\nfloat4 PS() : SV_TARGET { return 1; }\n", {}, {}};
  EXPECT_THROW(CompileGuestEffect(nullptr, folder, {1, "PS", "ps_3_0"}, EffectPath(), false), std::runtime_error);
  // The directory cannot be read as an include, so no cache key can be formed and the request
  // counts as unkeyed.
  EXPECT_EQ(ReadNativeShaderCacheStats().unkeyed, before.unkeyed + 1);
}

// The real preprocessor asks the handler for every include, so the memo
// sees what it read; an edited include is preprocessed and compiled anew.
TEST_F(EffectCompilerTest, PreprocessingReportsItsIncludesAndTheMemoSeesTheirChanges) {
  Write("Common.fx", "float4 shared_tint;\n");
  // Nests one include in another, so that Common.fx is reached without the effect naming it.
  Write("Extra.fx", "#include \"Common.fx\"\n");
  std::unique_ptr<NativeShaderCompilerSession> session =
      SystemNativeShaderCompiler()->Begin(EffectPath().string(), folder_ / "Shader", NativeEffectMacros());
  // Goes to the compiler session directly, so the include list is seen before any cache is
  // involved.
  const NativePreprocessOutput output =
      session->Preprocess("#include \"Extra.fx\"\n#include \"../Common.fx\"\nfloat4 f;\n");
  ASSERT_TRUE(output.text);
  std::vector<std::string> names;
  // Each include that was read must carry a digest, and checking it against the unchanged file
  // must succeed. That check is what allows an earlier preprocessing result to be reused.
  for (const EffectIncludeFingerprint& include : output.includes) {
    names.push_back(include.name);
    EXPECT_TRUE(include.digest) << include.name;
    EXPECT_TRUE(EffectIncludeUnchanged(folder_ / "Shader", include)) << include.name;
  }
  EXPECT_NE(std::find(names.begin(), names.end(), "Extra.fx"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "Common.fx"), names.end());

  // The text is the same in all three requests below and names only Extra.fx, so a new key can
  // come only from the nested file.
  const Effect effect{"#include \"Extra.fx\"\nfloat4 PS() : SV_TARGET { return shared_tint; }\n", {}, {}};
  const NativeShaderCacheStats before = ReadNativeShaderCacheStats();
  CompileGuestEffect(nullptr, effect, {1, "PS", "ps_3_0"}, EffectPath(), false);
  CompileGuestEffect(nullptr, effect, {1, "PS", "ps_3_0"}, EffectPath(), false);
  // The extra declaration is not used by the shader, but it alters the preprocessed text and with
  // it the key.
  Write("Common.fx", "float4 shared_tint;\nfloat4 other_tint;\n");
  CompileGuestEffect(nullptr, effect, {1, "PS", "ps_3_0"}, EffectPath(), false);
  const NativeShaderCacheStats after = ReadNativeShaderCacheStats();
  // The first and third requests compile, and the second is the memory hit.
  EXPECT_EQ(after.compiled, before.compiled + 2) << "the nested include's change changed the key";
  EXPECT_EQ(after.memory_hits, before.memory_hits + 1);
}

TEST_F(EffectCompilerTest, FailureCarriesTheCompilerText) {
  try {
    CompileGuestEffect(nullptr, Effect{"float4 PS() : SV_TARGET { return undefined_name; }", {}, {}},
                       {1, "PS", "ps_3_0"}, EffectPath(), false);
    ADD_FAILURE();
  } catch (const std::runtime_error& error) {
    const std::string message = error.what();
    EXPECT_TRUE(message.starts_with("native compilation failed: effect.fx:PS\n")) << message;
    // Longer than the fixed first part, so some compiler text must follow. The wording is left
    // open because it depends on the compiler installed.
    EXPECT_GT(message.size(), std::string("native compilation failed: effect.fx:PS\n").size());
    // The compiler hands back its text in a buffer. A terminating zero copied along with it would
    // sit inside the string and cut off anything that reads it as a C string.
    EXPECT_EQ(message.find('\0'), std::string::npos);
  }
}

// The reversed entry copies the entry's body, so Wine's compiler (which
// cannot call user functions) builds it too.
TEST_F(EffectCompilerTest, ReversedDepthCompilesTheReversedEntry) {
  NativeCompiledShader shader =
      CompileGuestEffect(nullptr, Effect{kVertexSource, {}, {}}, {0, "main", "vs_3_0"}, EffectPath(), true);
  EXPECT_TRUE(shader.bytecode);
  std::string error;
  // The variant is asked for with the same reversed flag as the plain shader, because the two must
  // agree on the depth convention.
  EXPECT_TRUE(InstanceGuestEffectSource(shader, Effect{kVertexSource, {}, {}}, EffectPath(), true, &error)) << error;
}

// The second request is answered with equal bytes in a separate blob object, so callers do not
// share one buffer.
TEST_F(EffectCompilerTest, CachedBytecodeIsACopyInAFreshBlob) {
  const Effect effect{kPixelSource, {}, {}};
  NativeCompiledShader first = CompileGuestEffect(nullptr, effect, {1, "PS", "ps_3_0"}, EffectPath(), false);
  NativeCompiledShader second = CompileGuestEffect(nullptr, effect, {1, "PS", "ps_3_0"}, EffectPath(), false);
  ASSERT_EQ(first.bytecode->GetBufferSize(), second.bytecode->GetBufferSize());
  EXPECT_NE(first.bytecode.Get(), second.bytecode.Get());
  EXPECT_EQ(std::memcmp(first.bytecode->GetBufferPointer(), second.bytecode->GetBufferPointer(),
                        first.bytecode->GetBufferSize()),
            0);
  const std::uint8_t bytes[] = {1, 2, 3};
  EXPECT_EQ(CreateShaderBlob(bytes)->GetBufferSize(), 3u);
}

// Records the generated companion and, when given a substitute, compiles
// that instead, so each layout refusal runs on real reflection.
class SubstitutingCompiler final : public NativeShaderCompiler {
 public:
  // Read when the companion is compiled and not when the session begins, so it can be changed
  // between cases. Empty means the generated source is used.
  std::string substitute;
  // The last companion source passed in. It is recorded even when a substitute is compiled in its
  // place.
  std::string generated;

  // Wraps a session of the system compiler. The wrapper refers back to this object, which
  // therefore has to outlive it.
  std::unique_ptr<NativeShaderCompilerSession> Begin(const std::string& name, const std::filesystem::path& folder,
                                                     std::span<const NativeShaderMacro> macros) override {
    class Session final : public NativeShaderCompilerSession {
     public:
      Session(SubstitutingCompiler& owner, std::unique_ptr<NativeShaderCompilerSession> real)
          : owner_(owner), real_(std::move(real)) {}
      // Preprocessing is passed on untouched, so include failures come from the real compiler.
      NativePreprocessOutput Preprocess(const std::string& source) override { return real_->Preprocess(source); }
      NativeShaderCompileOutput Compile(const std::string& source, const std::string& entry,
                                        const std::string& target) override {
        // Only the companion's entry name is intercepted. The plain shader takes the real path and
        // gives the reflection that the companion is compared with.
        if (entry != "qel_instance_entry") return real_->Compile(source, entry, target);
        owner_.generated = source;
        return real_->Compile(owner_.substitute.empty() ? source : owner_.substitute, entry, target);
      }

     private:
      SubstitutingCompiler& owner_;
      std::unique_ptr<NativeShaderCompilerSession> real_;
    };
    return std::make_unique<Session>(*this, SystemNativeShaderCompiler()->Begin(name, folder, macros));
  }
};

// The per-instance inputs: the four rows of a world matrix as separate vertex attributes.
constexpr const char kRows[] =
    "float4 r0 : QELINSTANCE0, float4 r1 : QELINSTANCE1, float4 r2 : QELINSTANCE2, float4 r3 : QELINSTANCE3";

TEST_F(EffectCompilerTest, InstancedVariantRefusalsAndSuccessOnRealReflection) {
  SubstitutingCompiler substituting;
  // From here on each compile in the process goes through the local object, so the pointer must be
  // taken back before this function ends.
  SetNativeShaderCompilerForTesting(&substituting);
  struct Case {
    const char* name;
    std::string plain;
    // Differs from the plain source only in the preprocessing case, where the shader compiles
    // first and the variant then fails on a missing include.
    std::string effect;  // empty: the plain source
    std::string substitute;
    bool accepted;
    std::string message;
  };
  const std::string world_struct = "struct VO { float4 pos : SV_POSITION; float2 uv : TEXCOORD0; };\n";
  // A companion with the right outputs and no new constants. In the cases that use it, the refusal
  // must therefore come from the plain shader or from preprocessing.
  const std::string good_substitute =
      world_struct + "VO qel_instance_entry(float4 p : POSITION, float2 uv : TEXCOORD0, " + kRows +
      ") { VO o; o.pos = p.x * r0 + p.y * r1 + p.z * r2 + p.w * r3; o.uv = uv; return o; }\n";
  // The first three rows spoil the matrix: unused, so the compiler drops it, too small as a
  // float4x3, or bound at register b14. The next breaks preprocessing. Then one companion loses
  // the TEXCOORD output, and another declares a constant that the plain shader does not have.
  const Case cases[] = {
      {"world unused", world_struct + "float4x4 g_mWorld;\nVO main(float4 p : POSITION, float2 uv : TEXCOORD0) { VO "
                                      "o; o.pos = p; o.uv = uv; return o; }\n",
       "", good_substitute, false, "world is absent, unused, or not a float4x4"},
      {"world float4x3", world_struct + "float4x3 g_mWorld;\nVO main(float4 p : POSITION, float2 uv : TEXCOORD0) { "
                                        "VO o; o.pos = float4(mul(p, g_mWorld), 1); o.uv = uv; return o; }\n",
       "", good_substitute, false, "world is absent, unused, or not a float4x4"},
      {"slot 14", world_struct + "cbuffer High : register(b14) { float4x4 g_mWorld; };\nVO main(float4 p : POSITION, "
                                 "float2 uv : TEXCOORD0) { VO o; o.pos = mul(p, g_mWorld); o.uv = uv; return o; }\n",
       "", good_substitute, false, "world is absent, unused, or not a float4x4"},
      {"preprocessing", kVertexSource, "#include \"Missing.fx\"\n", good_substitute, false, "preprocessing failed"},
      {"output dropped", kVertexSource, "",
       "float4 qel_instance_entry(float4 p : POSITION, " + std::string(kRows) + ") : SV_POSITION { return r0; }\n",
       false, "output count changed"},
      {"constant moved", kVertexSource, "",
       world_struct + "float4 moved;\nVO qel_instance_entry(float4 p : POSITION, float2 uv : TEXCOORD0, " + kRows +
           ") { VO o; o.pos = moved + r0; o.uv = uv; return o; }\n",
       false, "constant variable layout changed"},
      // The generated companion itself compiles (Wine's compiler included).
      {"generated accepted", kVertexSource, "", "", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Several cases share the same plain source, so a companion cached by one could answer the
    // next without the substitute being compiled.
    ClearNativeShaderMemoryCache();
    substituting.substitute = c.substitute;
    // Compiled anew for each case, because a successful variant is stored in the shader object and
    // blocks a second attempt.
    NativeCompiledShader shader =
        CompileGuestEffect(nullptr, Effect{c.plain, {}, {}}, {0, "main", "vs_3_0"}, EffectPath(), false);
    const Effect effect{c.effect.empty() ? c.plain : c.effect, {}, {}};
    std::string error;
    EXPECT_EQ(InstanceGuestEffectSource(shader, effect, EffectPath(), false, &error), c.accepted);
    EXPECT_EQ(error, c.message);
    // A refusal must leave the shader without instanced bytecode, so that callers can test the
    // pointer.
    EXPECT_EQ(static_cast<bool>(shader.instanced_bytecode), c.accepted);
    if (c.accepted) {
      // The matrix is the only global constant, so it sits at offset 0 of the buffer in slot 0.
      EXPECT_EQ(shader.world_buffer_slot, 0u);
      EXPECT_EQ(shader.world_offset, 0u);
      // The generated code builds the matrix from the x parts of all four rows first, so the
      // incoming rows become its columns.
      EXPECT_NE(substituting.generated.find("qel_instance_world=float4x4(qel_instance_row0.x,qel_instance_row1.x,"),
                std::string::npos);
      // The variant is already there, so asking again is refused with the same text that a pixel
      // shader gets.
      EXPECT_EQ(InstanceGuestEffectSource(shader, effect, EffectPath(), false, &error), false);
      EXPECT_EQ(error, "pixel shader or already compiled");
    }
  }
  NativeCompiledShader pixel =
      CompileGuestEffect(nullptr, Effect{kPixelSource, {}, {}}, {1, "PS", "ps_3_0"}, EffectPath(), false);
  std::string error;
  EXPECT_FALSE(InstanceGuestEffectSource(pixel, Effect{kPixelSource, {}, {}}, EffectPath(), false, &error));
  EXPECT_EQ(error, "pixel shader or already compiled");
  // The error pointer is optional: the refusal must also work with nowhere to write the text.
  EXPECT_FALSE(InstanceGuestEffectSource(pixel, Effect{kPixelSource, {}, {}}, EffectPath(), false, nullptr));
  // Puts the system compiler back. Later tests would otherwise call through a pointer to a local
  // object that no longer exists.
  SetNativeShaderCompilerForTesting(nullptr);
}

}  // namespace
}  // namespace qel::native
