/*
 * Turns one entry of an effect into shader bytecode, from the cache when possible and otherwise by
 * compiling. The source is first rewritten, then preprocessed to form a cache key, then looked up;
 * only a miss or a source without a key reaches the compiler. One compiler session serves both the
 * preprocessing and the compilation of a call. Counters and the optional first-use log record
 * which way each request went.
 */
#include "native_graphics/shaders/native_effect_bytecode.h"

#include <chrono>
#include <fmt/format.h>
#include <memory>
#include <optional>
#include <stdexcept>

#include "native_graphics/backend/native_fnv.h"
#include "native_graphics/cache/native_first_use_log.h"
#include "native_graphics/shaders/native_effect_includes.h"
#include "native_graphics/shaders/native_effect_rewrites.h"
#include "native_graphics/shaders/native_instanced_source.h"
#include "native_graphics/shaders/native_preprocess_memo.h"
#include "native_graphics/shaders/native_shader_compiler_seam.h"

namespace qel::native {
namespace {

// Steady clock, so differences never go negative; the value has no meaning as a time of day.
std::uint64_t NowNs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

}  // namespace

std::span<const NativeShaderMacro> NativeEffectMacros() {
  static const NativeShaderMacro macros[] = {{"__DX__", "1"}};
  return macros;
}

NativeShaderEventCounters& ShaderEventCounters() {
  // Allocated once and never destroyed, so the reference stays valid even while other statics are
  // torn down at exit.
  static NativeShaderEventCounters* counters = new NativeShaderEventCounters;
  return *counters;
}

std::uint64_t NativeSourceHash(std::string_view text) {
  return Fnv1a64({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

NativeEffectBytecode CompileGuestEffectBytecode(const Effect& effect, const GuestShaderEntry& entry,
                                                const std::filesystem::path& effect_path, bool reversed_depth) {
  NativeEffectBytecode result;
  // Taken from the effect's own text before any rewrite, so the plain and reversed-depth variants
  // of one effect share this hash. The cache key below is what tells them apart.
  result.source_hash = NativeSourceHash(effect.hlsl);
  result.source_length = effect.hlsl.size();

  const std::string source_name = effect_path.string();
  const std::filesystem::path include_directory = EffectIncludeDirectory(effect_path);
  std::unique_ptr<NativeShaderCompilerSession> session =
      ActiveNativeShaderCompiler().Begin(source_name, include_directory, NativeEffectMacros());
  // Through the memo: an unchanged source with unchanged includes is not
  // preprocessed again.
  const auto preprocess = [&](const std::string& text) {
    return SharedNativePreprocessMemo().Preprocess(
        {.source = text, .source_name = source_name, .include_directory = include_directory,
         .macros = NativeEffectMacros()},
        *session);
  };

  std::string source = std::string(kNativeNormalizePrelude) + FixAuthoredDxt5NormalReconstruction(effect.hlsl);
  std::string compile_entry = entry.name;
  if (reversed_depth) {
    // The rewriter can ask for preprocessed text through the callback, where nullopt reports a
    // failure. It may return another entry name, so everything that compiles or keys must use
    // compile_entry, while log and error texts keep entry.name.
    ReversedDepthSource rewritten = RewriteForReversedDepth(
        source, entry.stage, entry.name, [&](const std::string& text) -> std::optional<std::string> {
          if (NativePreprocessedText preprocessed = preprocess(text)) return *preprocessed;
          return std::nullopt;
        });
    source = std::move(rewritten.source);
    compile_entry = std::move(rewritten.entry);
  }
  const std::string target = entry.stage == 0 ? "vs_5_0" : "ps_5_0";

  NativeFirstUseLog& first_use = NativeFirstUseLog::Instance();
  const bool logging = first_use.Enabled();
  std::string detail;
  if (logging) {
    const bool instanced = compile_entry == kInstancedEntry || entry.name == kInstancedEntry;
    detail = fmt::format("entry={} target={} variant={}{} source={} fnv={:016x}", entry.name, target,
                         reversed_depth ? "reversed" : "plain", instanced ? "+instanced" : "",
                         effect_path.filename().string(), result.source_hash);
  }
  // Zero when logging is off, so elapsed_ms is meaningful only behind a logging check. The time
  // covers the key's preprocessing and the lookup, but not the rewrite above.
  const std::uint64_t started = logging ? NowNs() : 0;
  const auto elapsed_ms = [&] { return static_cast<double>(NowNs() - started) / 1'000'000.0; };

  std::optional<NativeDigest> key;
  // The key is built from preprocessed text, so a changed include that alters the expanded source
  // also changes the key. If preprocessing fails, the compile still runs, uncached, and its own
  // messages reach the caller.
  if (const NativePreprocessedText preprocessed = preprocess(source)) {
    key = ComputeNativeShaderCacheKey({.compiler_identity = NativeShaderCompilerIdentity(),
                                       .target = target,
                                       .entry = compile_entry,
                                       .flags = kNativeShaderCompileFlags,
                                       .macros = NativeEffectMacros(),
                                       .preprocessed = *preprocessed});
  } else {
    CountNativeShaderUnkeyed();
  }
  const std::string key_text = key ? HexLower(*key).substr(0, 16) : std::string("unkeyed");

  // Declared outside the lookup block because the claim must last until the bytecode is stored or
  // an exception ends the call.
  NativeShaderClaim claim;
  if (key) {
    NativeShaderLookup lookup = LookUpNativeShader(*key);
    claim = std::move(lookup.claim);
    // Anything but a miss already has its bytes. All such results count as hits, but only waiting
    // and disk reads are logged.
    if (lookup.source != NativeShaderLookupSource::Miss) {
      ShaderEventCounters().shader_cache_hits.fetch_add(1, std::memory_order_relaxed);
      if (logging && lookup.source == NativeShaderLookupSource::Waited) {
        first_use.Record(NativeFirstUseKind::ShaderWait, elapsed_ms(), key_text, detail);
      } else if (logging && lookup.source == NativeShaderLookupSource::Disk) {
        first_use.Record(NativeFirstUseKind::ShaderDisk, elapsed_ms(), key_text, detail);
      }
      result.bytes = std::move(lookup.bytes);
      return result;
    }
  }

  ShaderEventCounters().shader_compiles.fetch_add(1, std::memory_order_relaxed);
  CountNativeShaderCompile();
  // Read even without logging, since the compile-time total is always kept.
  const std::uint64_t compile_started = NowNs();
  NativeShaderCompileOutput output = session->Compile(source, compile_entry, target);
  AddNativeShaderCompileTime(NowNs() - compile_started);
  // Logged before the failure check, so failed compiles appear too.
  if (logging) {
    first_use.Record(NativeFirstUseKind::ShaderCompile, elapsed_ms(), key_text,
                     output.succeeded ? detail : detail + " failed");
  }
  if (!output.succeeded) {
    std::string message = "native compilation failed: " + effect_path.filename().string() + ":" + entry.name;
    // Drops the last character of the messages; the empty check keeps size() - 1 from wrapping.
    if (!output.messages.empty()) message += "\n" + output.messages.substr(0, output.messages.size() - 1);
    throw std::runtime_error(message);
  }
  // A reported success without bytecode also counts as failure, and is caught before anything is
  // stored.
  if (output.bytecode.empty()) throw std::runtime_error("native compilation failed: " +
                                                        effect_path.filename().string() + ":" + entry.name);
  if (key) {
    // Must come before the move below, which empties output.bytecode.
    StoreNativeShader(*key, output.bytecode, claim);
  }
  result.bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(output.bytecode));
  return result;
}

}  // namespace qel::native
