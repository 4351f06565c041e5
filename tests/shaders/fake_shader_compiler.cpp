/*
 * Imitates a shader compiler with plain text work. Begin hands out a session tied to the fake and
 * an include directory; Preprocess and Compile both expand the source first and record their
 * activity on the shared fake, where tests read it. Compile then succeeds or fails by what the
 * expanded text contains, and its bytecode is a readable string built from the request.
 */
#include "shaders/fake_shader_compiler.h"

#include <sstream>

#include "native_graphics/shaders/native_effect_bytecode.h"

namespace qel::native::testing {
namespace {

// Keeps a reference to the fake that began it, so that fake must outlive the session.
class FakeSession final : public NativeShaderCompilerSession {
 public:
  FakeSession(FakeShaderCompiler& owner, std::filesystem::path directory)
      : owner_(owner), directory_(std::move(directory)) {}

  // Works line by line and only on directives at column 0. Included files are pasted in unscanned,
  // so an #include or #error inside one has no effect. Returns nullopt on failure.
  std::optional<std::string> Expand(const std::string& source,
                                    std::vector<EffectIncludeFingerprint>* opened = nullptr) {
    std::istringstream lines(source);
    std::string line;
    std::string out;
    while (std::getline(lines, line)) {
      if (line.rfind("#error", 0) == 0) return std::nullopt;
      if (line.rfind("#include \"", 0) == 0) {
        // The name starts at column 10, after the opening quote. In #include "Common.fx" the
        // closing quote is at 19, giving 9 characters.
        const std::string name = line.substr(10, line.find('"', 10) - 10);
        OpenedEffectInclude include = OpenEffectIncludeFile(directory_, name);
        // Recorded before the bytes are checked, so an include that failed to open is reported
        // too.
        if (opened) opened->push_back(include.fingerprint);
        std::optional<std::vector<std::uint8_t>>& bytes = include.bytes;
        if (!bytes) return std::nullopt;
        out.append(bytes->begin(), bytes->end());
        out += '\n';
        continue;
      }
      out += line;
      out += '\n';
    }
    return out;
  }

  NativePreprocessOutput Preprocess(const std::string& source) override {
    ++owner_.preprocesses;
    NativePreprocessOutput output;
    output.text = Expand(source, &output.includes);
    // The text ends with an explicit zero byte, which counts in its size.
    if (output.text) output.text->push_back('\0');
    return output;
  }

  NativeShaderCompileOutput Compile(const std::string& source, const std::string& entry,
                                    const std::string& target) override {
    ++owner_.compiles;
    {
      // Sessions may compile on several threads, and the string, unlike the atomic counters, needs
      // the lock. It is released before the hook runs, so a blocking hook does not hold up others
      // here.
      std::lock_guard lock(owner_.mutex);
      owner_.last_compiled_source = source;
    }
    if (owner_.during_compile) owner_.during_compile();
    NativeShaderCompileOutput output;
    const std::optional<std::string> text = Expand(source);
    if (!text) {
      output.messages = std::string("fake(1): cannot open include") + '\0';
      return output;
    }
    // Lets a test provoke a failure without any message.
    if (text->find("SILENT_FAIL") != std::string::npos) return output;
    // The name must be followed directly by the parenthesis: "MainPS(" is found, "MainPS (" is
    // not.
    if (text->find(entry + "(") == std::string::npos) {
      output.messages = "fake(1): entry point '" + entry + "' not found" + '\0';
      return output;
    }
    output.succeeded = true;
    // Hashing the expanded text makes the bytes change when an included file changes, even if the
    // source does not.
    const std::string code = "DXBC:" + target + ":" + entry + ":" + std::to_string(NativeSourceHash(*text));
    output.bytecode.assign(code.begin(), code.end());
    return output;
  }

 private:
  FakeShaderCompiler& owner_;
  std::filesystem::path directory_;
};

}  // namespace

// The source name and macros are ignored, so neither affects the output.
std::unique_ptr<NativeShaderCompilerSession> FakeShaderCompiler::Begin(const std::string&,
                                                                       const std::filesystem::path& include_directory,
                                                                       std::span<const NativeShaderMacro>) {
  return std::make_unique<FakeSession>(*this, include_directory);
}

}  // namespace qel::native::testing
