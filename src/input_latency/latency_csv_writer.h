#pragma once

// The latency CSV's own writer thread: rows handed over under the tracker's
// mutex are written and flushed here, in the order they came, so no mark
// (the paint's among them) waits for the disk.
//
// The file is replaced only when it is missing, empty or an earlier latency
// CSV (its first line is the header); anything else is kept, reported once,
// and no CSV is written. A failed write is reported once and ends the CSV.

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

namespace qel::latency {

class LatencyCsvWriter final {
 public:
  // Opens the output (replacing its content); null when it cannot.
  using Open = std::function<std::unique_ptr<std::ostream>(const std::filesystem::path&)>;
  static Open OpenFile();

  LatencyCsvWriter(std::filesystem::path path, Open open);
  // Writes what was handed over, then joins the thread.
  ~LatencyCsvWriter();
  LatencyCsvWriter(const LatencyCsvWriter&) = delete;
  LatencyCsvWriter& operator=(const LatencyCsvWriter&) = delete;

  // Never blocks on the file; rows are dropped once the CSV has ended.
  void Append(std::string rows);
  // Waits until everything handed over so far was written or dropped.
  void Drain();

 private:
  void Run();
  bool OpenOutput();

  const std::filesystem::path path_;
  const Open open_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::string pending_;
  bool writing_ = false;
  bool ended_ = false;
  bool stopping_ = false;
  std::unique_ptr<std::ostream> out_;
  std::thread thread_;
};

}  // namespace qel::latency
