#pragma once

// Extracts the game partition of an Xbox 360 disc image (XDVDFS) into a
// folder on a worker thread of its own. The owner polls the state, progress
// and byte counts (atomics) and reads the failure text by copy.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace qel {

class IsoExtractor final {
 public:
  enum class State : std::uint32_t { Idle = 0, Reading = 1, Extracting = 2, Done = 3, Failed = 4, Cancelled = 5 };

  IsoExtractor() = default;
  // Cancels and joins a running extraction.
  ~IsoExtractor();
  IsoExtractor(const IsoExtractor&) = delete;
  IsoExtractor& operator=(const IsoExtractor&) = delete;

  // Answers why the staged files must not replace the target; empty when
  // they may. Runs on the worker.
  using StagedCheck = std::function<std::string(const std::filesystem::path& staging)>;

  // Joins an earlier worker first. The target receives the files only when
  // the whole image was extracted and `check` (if any) found nothing wrong;
  // a failure, refusal or cancel leaves it unchanged and removes the staged files.
  void Start(const std::filesystem::path& image_path, const std::filesystem::path& target_folder,
             StagedCheck check = {});
  void Cancel() { cancel_requested_.exchange(true); }
  // Joins a finished worker; nothing when none is joinable.
  void Join();
  bool Joinable() const { return worker_.joinable(); }

  State state() const { return state_.load(); }
  // The owner writes Idle once it has handled a finished run.
  void set_state(State state) { state_.store(state); }
  float progress() const { return progress_.load(); }
  std::uint64_t bytes_done() const { return bytes_done_.load(); }
  std::uint64_t bytes_total() const { return bytes_total_.load(); }
  std::string ErrorText() const;

 private:
  enum class Ending { Done, Failed, Cancelled };

  void Run();
  Ending Extract(const std::filesystem::path& staging, std::string& error);
  void Fail(std::string text);
  bool CancelRequested() const { return cancel_requested_.load(); }

  std::filesystem::path image_path_;
  std::filesystem::path target_folder_;
  StagedCheck check_;
  std::thread worker_;
  std::atomic<bool> cancel_requested_{false};
  std::atomic<State> state_{State::Idle};
  std::atomic<float> progress_{0.0f};
  std::atomic<std::uint64_t> bytes_done_{0};
  std::atomic<std::uint64_t> bytes_total_{0};
  mutable std::mutex error_mutex_;
  std::string error_text_;
};

}  // namespace qel
