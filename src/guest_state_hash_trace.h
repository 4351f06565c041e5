#pragma once

// The hash trace behind qel::gate::AfterStepDispatch. One instance per
// process in the program; tests make their own. Engine thread only.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "guest_state_hash.h"

namespace kuv::memory {
class Memory;
}

namespace qel::gate {

// How a hashed dispatch spreads its chunks over threads: the number of
// participants (the caller included) and how a worker thread is started.
struct HashWorkers {
  unsigned participants = 1;
  std::function<std::thread(std::function<void()>)> start;
};
// Participants by the hardware's thread count; workers are std::threads.
HashWorkers DefaultHashWorkers();

class GuestHashTrace final {
 public:
  explicit GuestHashTrace(HashWorkers workers = DefaultHashWorkers());
  // Finishes the trace file.
  ~GuestHashTrace();
  GuestHashTrace(const GuestHashTrace&) = delete;
  GuestHashTrace& operator=(const GuestHashTrace&) = delete;

  // Counts the dispatch and hashes it when it is selected. Throws on every
  // failure (the caller decides what a failure means for the run).
  void Dispatch(std::uint8_t* guest_base, std::uint32_t steps);

  // Closes the trace and moves it from its temporary name over the trace
  // path; a failure is logged. Later dispatches are not hashed. False on a
  // failure; true also when there was no trace.
  bool Finish() noexcept;

  std::uint64_t seq() const { return seq_; }
  std::uint64_t rows() const { return rows_; }

 private:
  struct Chunk {
    std::uint32_t address = 0;
    std::uint32_t size = 0;
    std::uint8_t heap = 0;
  };
  // Guest bytes checked readable in host memory, [start, end).
  struct ReadableRun {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
  };

  void Initialize();
  void Step(std::uint8_t* guest_base, std::uint32_t steps);
  void WalkHost(const kuv::memory::Memory& memory, std::uint64_t from, std::uint64_t to, std::uint8_t heap);
  void AddRun(std::uint64_t lo, std::uint64_t hi, std::uint8_t heap);
  void AddChunks(std::uint64_t from, std::uint64_t to, std::uint8_t heap);
  void HashChunks(const kuv::memory::Memory& memory);
  // Each logs its own failures; true when every file was written.
  bool WriteChunkFile(std::uint64_t seq) const;
  bool WriteRawFiles(const kuv::memory::Memory& memory, std::uint64_t seq) const;

  HashWorkers workers_;
  bool initialized_ = false;
  bool finished_ = false;
  std::uint64_t seq_ = 0;
  std::uint64_t rows_ = 0;
  std::string path_;
  std::filesystem::path temporary_path_;
  std::ofstream csv_;
  std::vector<GuestRange> exclusions_;
  std::vector<GuestRange> raw_ranges_;
  std::vector<std::uint64_t> dump_at_;
  std::uint32_t chunk_bytes_ = 0;

  // One hashed dispatch.
  std::uint32_t dispatch_chunk_bytes_ = 0;
  std::vector<Chunk> chunks_;
  std::vector<std::uint64_t> hashes_;
  std::vector<ReadableRun> readable_;
};

}  // namespace qel::gate
