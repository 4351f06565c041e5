/*
 * Applies the scheduling options to the calling thread on its first call and logs the outcome. The
 * per-thread flag stops repeats, while one atomic flag limits the summary line to once per
 * process. The system calls go through a table of function pointers, which tests can replace.
 */
#include "native_graphics/bridge/hook_timing/thread_qos.h"

#include <atomic>
#include <mutex>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/bridge/hook_timing/processor_table.h"
#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {

// Declared here and defined by the platform's own source file.
ThreadQosPlatform SystemThreadQosPlatform();

namespace {

std::atomic<const ThreadQosPlatform*> g_platform_override{nullptr};
std::atomic<bool> g_process_line_logged{false};

const ThreadQosPlatform& Platform() {
  // The system's table is fetched once; the override is looked up on each call, so a test can
  // change it between threads.
  static const ThreadQosPlatform system = SystemThreadQosPlatform();
  const ThreadQosPlatform* override_platform = g_platform_override.load(std::memory_order_acquire);
  return override_platform != nullptr ? *override_platform : system;
}

spdlog::logger* CoreLogger() {
  static const kuv::LogCategoryId core = kuv::RegisterLogCategory("core");
  return kuv::GetLoggerRaw(core);
}

}  // namespace

const char* NativeThreadRoleName(NativeThreadRole role) {
  return role == NativeThreadRole::engine ? "engine" : "render_helper";
}

void detail::ApplyNativeThreadQosFirst(NativeThreadRole role) {
  bool& applied = ThisThreadQosApplied();
  if (applied) return;
  // Set before any work, so a refused call or a later change of the mode does not bring this
  // thread here again.
  applied = true;
  const std::int32_t mode = FLAGS_qel_native_thread_qos_storage_();
  const ProcessorTable& table = NativeProcessorTable();
  spdlog::logger* core = CoreLogger();

  // The exchange lets exactly one of several threads starting together log this line, and it comes
  // before the mode check so that mode 0 is reported too.
  if (!g_process_line_logged.exchange(true) && core != nullptr) {
    core->log(spdlog::source_loc{"src/native_graphics/bridge/hook_timing/thread_qos.cpp", 0,
                                 "qel::native::ApplyNativeThreadQos(NativeThreadRole)::(anonymous class)::operator()"},
              spdlog::level::info, "Native thread QoS: mode={} hybrid={} performance_logical={} other_logical={}",
              mode, table.hybrid(), table.performance_logical, table.other_logical);
  }
  if (mode <= 0) return;

  const ThreadQosPlatform& platform = Platform();
  const bool high_qos = platform.disable_execution_speed_throttling();
  bool performance_cpu_sets = false;
  // Without a second efficiency class there are no cores to prefer, so the CPU sets are left alone
  // and the log shows false.
  if (mode >= 2 && table.hybrid() && !table.performance_cpu_sets.empty()) {
    performance_cpu_sets = platform.select_cpu_sets(table.performance_cpu_sets);
  }
  if (core != nullptr) {
    core->log(spdlog::source_loc{"src/native_graphics/bridge/hook_timing/thread_qos.cpp", 0,
                                 "qel::native::ApplyNativeThreadQos"},
              spdlog::level::info, "Native thread QoS: role={} thread={} high_qos={} performance_cpu_sets={}",
              NativeThreadRoleName(role), platform.thread_id(), high_qos, performance_cpu_sets);
  }
}

void SetThreadQosPlatformForTest(const ThreadQosPlatform* platform) {
  g_platform_override.store(platform, std::memory_order_release);
}

void ResetThreadQosForTest() {
  // Clears only the calling thread's flag; other threads that have applied stay marked.
  detail::ThisThreadQosApplied() = false;
  g_process_line_logged.store(false);
}

}  // namespace qel::native
