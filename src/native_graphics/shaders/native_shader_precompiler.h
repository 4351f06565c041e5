#pragma once

// The start-up pass that compiles every effect of the title's Shader folder
// into the persistent shader cache on background threads. A stamp in the
// cache records a complete, clean pass of exactly this build, compiler and
// set of files; while it matches, the pass is skipped.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "native_graphics/backend/native_bridge_user.h"
#include "native_graphics/cache/native_sha256.h"
#include "native_graphics/shaders/native_effect.h"

namespace qel::native {

enum NativeShaderPrecompileState : std::uint32_t {
  kPrecompileIdle = 0,
  kPrecompileSkipped = 1,
  kPrecompileRunning = 2,
  kPrecompileFinished = 3,
  kPrecompileStopped = 4,
};

// "idle", "skipped", "running", "finished", "stopped"; "?" above 4.
std::string_view NativeShaderPrecompileStateName(std::uint32_t state);

struct NativeShaderPrecompileStatus {
  std::uint32_t state = kPrecompileIdle;
  // The first failure, the reason for skipping, or "stopped".
  std::string message;
  std::uint32_t effects = 0;
  std::uint32_t entries = 0;
  std::uint32_t done = 0;
  std::uint32_t failed = 0;
  std::uint64_t compiles = 0;
  double elapsed = 0.0;  // milliseconds
};

struct NativeShaderPrecompileConfig {
  std::filesystem::path game_folder;
  std::filesystem::path cache_directory;  // empty: the persistent cache is off
  std::string build_version;
  std::uint32_t worker_count = 1;
  std::function<void(const NativeShaderPrecompileStatus&)> on_complete;
};

// What the pass asks of the compiler and the cache, so tests can stand in.
struct NativeShaderPrecompileServices {
  // Fills the cache for one entry (every variant it needs) and answers the
  // keys of the cache files it relied on; throws on failure.
  std::function<std::vector<NativeDigest>(const Effect& effect, const GuestShaderEntry& entry,
                                          const std::filesystem::path& effect_path)>
      compile_entry;
  // Why the cache file of a key cannot be used; empty when it can. Without
  // it every file counts as usable.
  std::function<std::string(const NativeDigest& key)> check_cache_file;
  std::function<std::string()> compiler_identity;
  // The shader cache's count of compiler invocations.
  std::function<std::uint64_t()> compile_count;
  // Runs first on every pass thread (thread priority).
  std::function<void()> enter_thread;
};

// The option's value when above 0, else half the hardware threads, 1 to 4.
std::uint32_t ShaderPrecompileWorkerCount(std::int32_t option, std::uint32_t hardware_threads);

// The start request of bridge start-up (without its callback): none when
// the option is 0 or there is no game folder.
std::optional<NativeShaderPrecompileConfig> MakeShaderPrecompileConfig(std::int32_t option,
                                                                      const std::filesystem::path& game_folder,
                                                                      std::filesystem::path cache_directory,
                                                                      std::string build_version,
                                                                      std::uint32_t hardware_threads);

// The log lines of the start and of the outcome.
std::string ShaderPrecompileStartLine(const NativeShaderPrecompileConfig& config);
std::string ShaderPrecompileOutcomeLine(const NativeShaderPrecompileStatus& status);

// The title's guest effect: <game>/Shader/guest.fx.
std::filesystem::path GuestEffectPath(const std::filesystem::path& game_folder);

class NativeShaderPrecompiler final {
 public:
  explicit NativeShaderPrecompiler(NativeShaderPrecompileServices services);
  // Stops and joins the pass.
  ~NativeShaderPrecompiler();
  NativeShaderPrecompiler(const NativeShaderPrecompiler&) = delete;
  NativeShaderPrecompiler& operator=(const NativeShaderPrecompiler&) = delete;

  // The first call starts the pass; later calls do nothing. Any thread.
  void Start(NativeShaderPrecompileConfig config);
  // A copy taken under the lock; while running, elapsed and compiles are
  // those of this moment.
  NativeShaderPrecompileStatus Status() const;
  // Joins every pass thread after its current compile; the status becomes
  // "stopped" unless it was final, and the completion callback is not run.
  void Stop();
  // Whether Stop has been called: no compile starts after this. Any thread.
  bool StopRequested() const { return stop_requested_.load(); }
  // Blocks until the status is final; at once when the pass never started.
  void Wait();

 private:
  void ScanThenWork();
  void Scan();
  // Temporaries of cache writes that a process ended before their move.
  void RemoveStaleCacheTemporaries() const;
  void Work();
  std::vector<NativeDigest> PrecompileJob(std::size_t job);
  // Why a stamp that matches is not warm: a file of the pass that is
  // missing or damaged, or no sound list of them; empty when warm.
  std::string WhyPassIsCold(const std::filesystem::path& list, const NativeDigest& digest) const;
  void Finish(std::unique_lock<std::mutex>& lock, std::uint32_t state, std::string message);
  double ElapsedLocked() const;

  NativeShaderPrecompileServices services_;
  NativeShaderPrecompileConfig config_;

  mutable std::mutex mutex_;
  std::condition_variable status_changed_;
  std::condition_variable jobs_ready_changed_;
  NativeShaderPrecompileStatus status_;
  std::vector<Effect> effects_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> jobs_;
  std::filesystem::path guest_effect_path_;
  std::filesystem::path stamp_path_;
  std::vector<std::uint8_t> expected_stamp_;
  // The cache files the pass relied on, written beside the stamp.
  std::filesystem::path keys_path_;
  NativeDigest stamp_digest_{};
  std::vector<NativeDigest> pass_keys_;
  bool jobs_ready_ = false;
  bool finalized_ = false;
  std::atomic<bool> stop_requested_{false};
  bool started_ = false;
  bool final_ = false;
  std::uint64_t next_job_ = 0;
  std::uint64_t active_jobs_ = 0;
  std::uint64_t compiles_at_start_ = 0;
  std::int64_t start_ns_ = 0;
  std::vector<std::thread> threads_;
  // The bridge's shutdown joins the pass before the shader cache's state
  // goes at exit.
  NativeBridgeUser bridge_user_;
};

}  // namespace qel::native
