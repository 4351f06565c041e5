/*
 * Writes CSV rows on a separate thread, so that callers only append to a string under a mutex.
 * Run() first checks and opens the file through OpenOutput(), then repeatedly swaps out the
 * pending rows, writes them unlocked and flushes them. The mutex guards the pending rows and the
 * state flags; wake_ signals work or shutdown, and idle_ tells Drain() to look again. A refused
 * file or a failed write sets ended_, after which rows are dropped.
 */
#include "input_latency/latency_csv_writer.h"

#include <fstream>
#include <system_error>

#include <spdlog/spdlog.h>

#include "input_latency/latency_report.h"
#include "kuv/logging.h"
#include "kuv/utf8_path.h"

namespace qel::latency {
namespace {

enum class Existing { kReplaceable, kForeign };

// Missing, empty, or starting with the header line.
Existing Inspect(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error) && !error) return Existing::kReplaceable;
  // Directories and paths whose status cannot be read end here, so in doubt the existing file is
  // kept.
  if (!std::filesystem::is_regular_file(path, error)) return Existing::kForeign;
  if (std::filesystem::file_size(path, error) == 0 && !error) return Existing::kReplaceable;
  std::ifstream in(path, std::ios::binary);
  std::string first;
  if (!in || !std::getline(in, first)) return Existing::kForeign;
  // Binary mode keeps the '\r' of a file saved with Windows line ends, which would spoil the
  // comparison.
  if (!first.empty() && first.back() == '\r') first.pop_back();
  // After a change to kLatencyCsvHeader, files with the earlier header count as foreign and block
  // the CSV.
  return first == kLatencyCsvHeader ? Existing::kReplaceable : Existing::kForeign;
}

}  // namespace

LatencyCsvWriter::Open LatencyCsvWriter::OpenFile() {
  return [](const std::filesystem::path& path) -> std::unique_ptr<std::ostream> {
    auto out = std::make_unique<std::ofstream>(path, std::ios::binary | std::ios::trunc);
    if (!*out) return nullptr;
    return out;
  };
}

LatencyCsvWriter::LatencyCsvWriter(std::filesystem::path path, Open open)
    : path_(std::move(path)), open_(std::move(open)) {
  thread_ = std::thread([this] { Run(); });
}

LatencyCsvWriter::~LatencyCsvWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void LatencyCsvWriter::Append(std::string rows) {
  {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    pending_ += rows;
  }
  wake_.notify_one();
}

void LatencyCsvWriter::Drain() {
  std::unique_lock lock(mutex_);
  // The out_ test makes a call during start-up wait until the file is open; ended_ releases it
  // when there will be no file.
  idle_.wait(lock, [this] { return ended_ || (pending_.empty() && !writing_ && out_ != nullptr); });
}

bool LatencyCsvWriter::OpenOutput() {
  const std::string shown = kuv::PathToUtf8(path_);
  if (Inspect(path_) == Existing::kForeign) {
    kuv::GetLogger("core")->warn("Input latency: {} exists and is not an input-latency CSV; no CSV is written", shown);
    return false;
  }
  std::unique_ptr<std::ostream> out = open_(path_);
  if (!out) {
    kuv::GetLogger("core")->warn("Input latency: cannot open {}", shown);
    return false;
  }
  *out << kLatencyCsvHeader << '\n';
  out->flush();
  if (!*out) {
    kuv::GetLogger("core")->warn("Input latency: cannot write {}; the CSV stops", shown);
    return false;
  }
  std::lock_guard lock(mutex_);
  out_ = std::move(out);
  return true;
}

void LatencyCsvWriter::Run() {
  const bool opened = OpenOutput();
  std::unique_lock lock(mutex_);
  if (!opened) {
    ended_ = true;
    pending_.clear();
    idle_.notify_all();
    return;
  }
  idle_.notify_all();
  while (true) {
    wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
    // Nothing is pending here only when stopping, so rows appended before destruction are still
    // written.
    if (pending_.empty()) break;
    std::string batch;
    batch.swap(pending_);
    // pending_ is already empty during the write, so this flag is what keeps Drain() waiting.
    writing_ = true;
    lock.unlock();
    out_->write(batch.data(), static_cast<std::streamsize>(batch.size()));
    out_->flush();
    const bool failed = !*out_;
    // Reported before the end is visible, so that Drain() returns after it.
    if (failed) kuv::GetLogger("core")->warn("Input latency: cannot write {}; the CSV stops", kuv::PathToUtf8(path_));
    lock.lock();
    writing_ = false;
    if (failed) {
      ended_ = true;
      pending_.clear();
      idle_.notify_all();
      break;
    }
    idle_.notify_all();
  }
  out_.reset();
}

}  // namespace qel::latency
