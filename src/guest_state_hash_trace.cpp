/*
 * Turns readable guest memory into one CSV row for each selected dispatch. Dispatch counts the
 * calls, sets the trace up on the first one and hands the selected ones to Step. Step walks the
 * heaps through WalkHost, AddRun and AddChunks, which fill the chunk and readable lists, and
 * HashChunks then fills a hash list with the same indexes. The dump files are built from these
 * lists, so they must be written before the next hashed dispatch clears them. Finish gives the
 * temporary file its final name.
 */
#include "guest_state_hash_trace.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include <xxhash.h>

#include "guest_state_hash_log.h"
#include "guest_state_hash_options.h"
#include "kuv/memory/memory.h"
#include "kuv/system/kernel_state.h"
#include "kuv/utf8_path.h"
#include "native_graphics/bridge/host_region_query.h"
#include "native_graphics/cache/native_cache_files.h"
#include "native_graphics/hooks/frame/simulation_tick_counter.h"

namespace qel::gate {
namespace {

// Function names that the log lines carry; WriteChunkFile and WriteRawFiles report under kStep as
// well.
constexpr const char* kInitialize = "qel::gate::(anonymous namespace)::Trace::Initialize";
constexpr const char* kStep = "qel::gate::(anonymous namespace)::Trace::Step";
constexpr const char* kFinish = "qel::gate::(anonymous namespace)::Trace::Finish";

constexpr std::size_t kHeapCount = 7;
// One address inside each heap to look it up by. The index is also Chunk::heap and selects the
// column name, so both arrays must keep the same order.
constexpr std::uint32_t kHeapProbes[kHeapCount] = {0x00010000, 0x40000000, 0x80000000, 0x90000000,
                                                   0xA0000000, 0xC0000000, 0xE0000000};
constexpr const char* kHeapColumns[kHeapCount] = {"v00", "v40", "v80", "v90", "vA0", "vC0", "vE0"};

constexpr std::uint32_t kRowChunkBytes = 0x100000;
constexpr std::uint64_t kRawPageBytes = 4096;
constexpr std::uint64_t kRowsPerFlush = 60;
// Host regions whose bytes may be read: committed, neither no-access nor
// guard, and with some readable protection.
constexpr std::uint32_t kHostReadableMask = 0xEE;

// The trace is written under this name and moved over the trace path when
// it ends, so a later run never takes a half-written trace for a whole one.
constexpr const char* kTemporarySuffix = ".partial";

// Fixes the byte order, so the digest does not depend on the host's: 0x0102 is appended as 02 01
// and six zero bytes.
void AppendLittleEndian(std::vector<std::uint8_t>& stream, std::uint64_t value) {
  for (int byte = 0; byte < 8; ++byte) stream.push_back(static_cast<std::uint8_t>(value >> (8 * byte)));
}

std::uint64_t Hash(const std::vector<std::uint8_t>& bytes) { return XXH3_64bits(bytes.data(), bytes.size()); }

// Empty items are skipped, so "5,,3" gives 3 and 5, and an empty text gives no numbers. An item
// that is not a number throws from std::stoull. The result is sorted because Step searches it with
// std::lower_bound.
std::vector<std::uint64_t> ParseDumpAt(const std::string& text) {
  std::vector<std::uint64_t> numbers;
  std::size_t begin = 0;
  while (begin <= text.size()) {
    const std::size_t comma = std::min(text.find(',', begin), text.size());
    const std::string item = text.substr(begin, comma - begin);
    begin = comma + 1;
    if (!item.empty()) numbers.push_back(std::stoull(item, nullptr, 10));
  }
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

}  // namespace

HashWorkers DefaultHashWorkers() {
  const unsigned hardware = std::thread::hardware_concurrency();
  HashWorkers workers;
  // An unknown count is reported as 0 and gives one participant, the caller alone. Otherwise about
  // half the hardware threads take part, up to 8: 6 gives 3, 17 gives 8, 32 gives 8.
  workers.participants = hardware < 3 ? 1 : hardware <= 17 ? hardware / 2 : 8;
  workers.start = [](std::function<void()> work) { return std::thread(std::move(work)); };
  return workers;
}

GuestHashTrace::GuestHashTrace(HashWorkers workers) : workers_(std::move(workers)) {}

GuestHashTrace::~GuestHashTrace() { Finish(); }

void GuestHashTrace::Dispatch(std::uint8_t* guest_base, std::uint32_t steps) {
  if (finished_ || FLAGS_qel_guest_hash_trace_storage_().empty()) return;
  // Counts unselected dispatches too, from 1, so a number names the same dispatch whatever the
  // selection options are.
  ++seq_;
  if (!initialized_) Initialize();
  const auto every = static_cast<std::uint64_t>(std::max(FLAGS_qel_guest_hash_every_storage_(), 1));
  const auto skip = static_cast<std::uint64_t>(std::max(FLAGS_qel_guest_hash_skip_storage_(), 0));
  // Both conditions apply to the dispatch number itself: with every 60 and skip 100, the first
  // hashed dispatch is 120, not 100 or 160.
  if (seq_ < skip || seq_ % every != 0) return;
  Step(guest_base, steps);
}

void GuestHashTrace::Initialize() {
  // Attempted once per process, whatever happens below.
  initialized_ = true;
  path_ = FLAGS_qel_guest_hash_trace_storage_().Get();
  // The options first: a mistake in them must not leave a trace file that
  // the next run would refuse as existing.
  exclusions_ = ParseGuestRanges(FLAGS_qel_guest_hash_exclude_storage_().Get());
  dump_at_ = ParseDumpAt(FLAGS_qel_guest_hash_dump_at_storage_().Get());
  raw_ranges_ = ParseGuestRanges(FLAGS_qel_guest_hash_raw_storage_().Get());
  // The clamp keeps the chunk size above zero, which AddChunks needs to advance, and lets the
  // multiplication fit 32 bits: 65536 KB is 0x4000000 bytes.
  chunk_bytes_ = static_cast<std::uint32_t>(std::clamp(FLAGS_qel_guest_hash_chunk_kb_storage_(), 4, 65536)) * 1024u;

  const std::filesystem::path path = kuv::PathFromUtf8(path_);
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
  // The type is tested before the error, since a missing path may itself be reported with an error
  // code. Links are not followed, so a link to nothing also counts as existing output.
  if (status.type() != std::filesystem::file_type::not_found) {
    if (error) throw std::filesystem::filesystem_error("guest hash trace output", path, error);
    throw std::runtime_error("guest hash trace output already exists");
  }

  temporary_path_ = kuv::PathFromUtf8(path_ + kTemporarySuffix);
  // Truncation replaces a temporary file left by a run that did not finish; only the final name is
  // protected from overwriting.
  csv_.open(temporary_path_, std::ios::out | std::ios::trunc);
  if (!csv_) throw std::runtime_error("cannot create guest hash trace output");
  csv_ << "seq,sim_ticks,steps,bytes,hash";
  for (const char* column : kHeapColumns) csv_ << ',' << column;
  csv_ << ",ms\n";
  csv_.flush();
  if (!csv_) throw std::runtime_error("cannot write guest hash trace output");

  GateLog(spdlog::level::info, kInitialize,
          "Guest hash trace: {} (every {} from {}, {} excluded ranges, deterministic steps {})", path_,
          FLAGS_qel_guest_hash_every_storage_(), FLAGS_qel_guest_hash_skip_storage_(), exclusions_.size(),
          FLAGS_qel_deterministic_steps_storage_());
}

// Collects the chunks, hashes them, then writes the row and any dump. A failure up to the row
// throws, while a dump file that cannot be written is only logged and the trace goes on.
void GuestHashTrace::Step(std::uint8_t* guest_base, std::uint32_t steps) {
  const kuv::system::KernelState* kernel = kuv::system::kernel_state();
  const kuv::memory::Memory* memory = kernel != nullptr ? kernel->memory() : nullptr;
  if (memory == nullptr || memory->virtual_membase() != guest_base) {
    throw std::runtime_error("guest hash: memory mismatch");
  }
  const auto t0 = std::chrono::steady_clock::now();

  const auto dump_at = std::lower_bound(dump_at_.begin(), dump_at_.end(), seq_);
  const bool dump = dump_at != dump_at_.end() && *dump_at == seq_;
  // The chunk size enters the digests, so a dumped dispatch generally gets another row hash than
  // an undumped one. Two runs compare at that row only with the same dump and chunk size options.
  dispatch_chunk_bytes_ = dump ? chunk_bytes_ : kRowChunkBytes;

  chunks_.clear();
  readable_.clear();
  for (std::size_t index = 0; index < kHeapCount; ++index) {
    const kuv::memory::BaseHeap* heap = memory->LookupHeap(kHeapProbes[index]);
    if (heap == nullptr) continue;
    // Computed in 64 bits because a heap reaching the top of the address space ends at
    // 0x100000000, which 32 bits would turn into 0.
    const std::uint64_t heap_end = std::uint64_t{heap->heap_base()} + heap->heap_size();
    const std::uint64_t page = std::max<std::uint32_t>(heap->page_size(), 1);
    for (std::uint64_t a = heap->heap_base(); a < heap_end;) {
      kuv::memory::HeapAllocationInfo info;
      if (!heap->QueryRegionInfo(static_cast<std::uint32_t>(a), info) || info.region_size == 0) {
        a += page;
        continue;
      }
      const std::uint64_t g = std::min(std::uint64_t{info.base_address} + info.region_size, heap_end);
      if ((info.state & kuv::memory::kMemoryAllocationCommit) != 0 &&
          (info.protect & kuv::memory::kMemoryProtectRead) != 0 && g > a) {
        WalkHost(*memory, a, g, static_cast<std::uint8_t>(index));
      }
      // Moves on by at least one page, even when the reported region ends at or before this
      // address, so the walk always ends.
      a = std::max(a + page, g);
    }
  }

  HashChunks(*memory);

  std::vector<std::uint8_t> whole;
  std::vector<std::uint8_t> per_heap[kHeapCount];
  std::uint64_t bytes = 0;
  whole.reserve(chunks_.size() * 16);
  for (std::size_t i = 0; i < chunks_.size(); ++i) {
    const Chunk& chunk = chunks_[i];
    // Address and size are hashed along with the content, so a moved or resized chunk changes the
    // digest even if its bytes are equal. A chunk of 0x100000 bytes at 0x40000000 has the key
    // 0x4000000000100000.
    const std::uint64_t key = (std::uint64_t{chunk.address} << 32) | chunk.size;
    for (std::vector<std::uint8_t>* stream : {&whole, &per_heap[chunk.heap]}) {
      AppendLittleEndian(*stream, key);
      AppendLittleEndian(*stream, hashes_[i]);
    }
    bytes += chunk.size;
  }
  // The time covers the heap walk and the chunk hashing, not the dumps. It differs between runs,
  // so leave this column out when comparing traces.
  const auto t1 = std::chrono::steady_clock::now();
  const double ms = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count()) /
                    1000000.0;

  // The first five fields take at most 90 characters and the seven heap columns 119, which leaves
  // ample room for the time.
  char row[512];
  int length = std::snprintf(row, sizeof(row), "%llu,%llu,%u,%llu,%016llx", static_cast<unsigned long long>(seq_),
                             static_cast<unsigned long long>(SimulationTickCounter().load()), steps,
                             static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(Hash(whole)));
  for (const std::vector<std::uint8_t>& stream : per_heap) {
    // Zero marks a heap that contributed no chunk, rather than the hash of an empty stream.
    const unsigned long long digest = stream.empty() ? 0 : Hash(stream);
    length += std::snprintf(row + length, sizeof(row) - static_cast<std::size_t>(length), ",%016llx", digest);
  }
  std::snprintf(row + length, sizeof(row) - static_cast<std::size_t>(length), ",%.2f\n", ms);
  csv_ << row;
  ++rows_;
  if (rows_ % kRowsPerFlush == 0) csv_.flush();
  if (!csv_) throw std::runtime_error("cannot write guest hash trace output");

  if (dump) {
    bool written = WriteChunkFile(seq_);
    // The call stands before the && so that the raw files are attempted even when the chunk file
    // failed.
    written = WriteRawFiles(*memory, seq_) && written;
    if (written) {
      GateLog(spdlog::level::info, kStep, "Guest hash: wrote chunk hashes for dispatch {} ({} chunks)", seq_,
              chunks_.size());
    }
  }
}

// Splits a committed guest range by host region, since host protection can differ within it. A
// failed query abandons the rest of the range.
void GuestHashTrace::WalkHost(const kuv::memory::Memory& memory, std::uint64_t from, std::uint64_t to,
                              std::uint8_t heap) {
  for (std::uint64_t c = from; c < to;) {
    const std::uint8_t* host = memory.TranslateVirtual(static_cast<std::uint32_t>(c));
    native::HostRegion region;
    if (!native::QueryHostRegion(memory, host, region)) return;
    const std::uint64_t region_end = std::uint64_t{region.base} + region.size;
    const auto at = reinterpret_cast<std::uintptr_t>(host);
    if (region_end <= at) return;
    // The host region may begin before this address, so only its remainder counts: with base
    // 0x1000, size 0x3000 and host 0x2000, the run is 0x2000 bytes long.
    const std::uint64_t run_end = std::min<std::uint64_t>(c + (region_end - at), to);
    if (region.committed && (region.protect & native::kHostUnreadableMask) == 0 &&
        (region.protect & kHostReadableMask) != 0) {
      // Recorded before exclusions are applied, so this list may hold bytes that no chunk covers.
      readable_.push_back({c, run_end});
      AddRun(c, run_end, heap);
    }
    c = run_end;
  }
}

// Cuts the exclusions out of a run and relies on their order by start. For 0x1000 to 0x5000
// without 0x2000 to 0x3000, it adds 0x1000 to 0x2000 and 0x3000 to 0x5000.
void GuestHashTrace::AddRun(std::uint64_t lo, std::uint64_t hi, std::uint8_t heap) {
  std::uint64_t cur = lo;
  for (const GuestRange& exclusion : exclusions_) {
    if (!(cur < exclusion.end && exclusion.start < hi)) continue;
    if (cur < exclusion.start) AddChunks(cur, exclusion.start, heap);
    cur = std::max<std::uint64_t>(cur, exclusion.end);
    if (cur >= hi) return;
  }
  AddChunks(cur, hi, heap);
}

void GuestHashTrace::AddChunks(std::uint64_t from, std::uint64_t to, std::uint8_t heap) {
  // Chunks are counted from the start of the piece, not from aligned addresses; 0x250000 bytes in
  // 1 MiB chunks give two full ones and one of 0x50000.
  for (std::uint64_t x = from; x < to; x += dispatch_chunk_bytes_) {
    const auto size = static_cast<std::uint32_t>(std::min<std::uint64_t>(dispatch_chunk_bytes_, to - x));
    chunks_.push_back({static_cast<std::uint32_t>(x), size, heap});
  }
}

void GuestHashTrace::HashChunks(const kuv::memory::Memory& memory) {
  // Sized before any worker starts, so each thread writes its own elements without a lock and
  // nothing reallocates.
  hashes_.assign(chunks_.size(), 0);
  std::atomic<std::size_t> next{0};
  std::mutex failure_mutex;
  std::exception_ptr failure;
  const auto fail = [&](std::exception_ptr error) {
    std::lock_guard lock(failure_mutex);
    if (!failure) failure = error;
    // Moves the shared index past the last chunk, so the other participants stop at their next
    // fetch.
    next = chunks_.size();
  };
  const auto work = [&]() noexcept {
    try {
      for (;;) {
        const std::size_t i = next.fetch_add(1);
        if (i >= chunks_.size()) return;
        hashes_[i] = XXH3_64bits(memory.TranslateVirtual(chunks_[i].address), chunks_[i].size);
      }
    } catch (...) {
      fail(std::current_exception());
    }
  };
  // A worker that cannot start, or fails, must not end the process: the
  // started ones are joined and the error goes to the caller.
  std::vector<std::thread> threads;
  try {
    // Starts at 1 because the caller is a participant too and does its share below.
    for (unsigned k = 1; k < std::max(workers_.participants, 1u); ++k) threads.push_back(workers_.start(work));
  } catch (...) {
    fail(std::current_exception());
  }
  work();
  // The workers refer to this function's locals, so all must be joined before it returns or
  // rethrows.
  for (std::thread& thread : threads) {
    if (thread.joinable()) thread.join();
  }
  if (failure) std::rethrow_exception(failure);
}

bool GuestHashTrace::WriteChunkFile(std::uint64_t seq) const {
  const std::string name = path_ + ".chunks-" + std::to_string(seq) + ".csv";
  std::string text = "address,size,heap,hash\n";
  char line[96];
  for (std::size_t i = 0; i < chunks_.size(); ++i) {
    std::snprintf(line, sizeof(line), "%08X,%u,%s,%016llx\n", chunks_[i].address, chunks_[i].size,
                  kHeapColumns[chunks_[i].heap], static_cast<unsigned long long>(hashes_[i]));
    text += line;
  }
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  if (native::WriteFileAtomically(kuv::PathFromUtf8(name), {data, text.size()})) return true;
  GateLog(spdlog::level::err, kStep, "Guest hash: could not write the chunk hashes of dispatch {} to {}", seq, name);
  return false;
}

bool GuestHashTrace::WriteRawFiles(const kuv::memory::Memory& memory, std::uint64_t seq) const {
  bool all_written = true;
  for (const GuestRange& range : raw_ranges_) {
    std::vector<std::uint8_t> bytes;
    for (std::uint64_t offset = range.start; offset < range.end; offset += kRawPageBytes) {
      const std::size_t page_at = bytes.size();
      bytes.resize(page_at + kRawPageBytes, 0);
      // Decided by the page's first byte alone: if no chunk holds it, the whole page stays zero.
      // Pages count from the range's start, and the last one is written whole even if the range
      // ends inside it.
      const bool hashed = std::any_of(chunks_.begin(), chunks_.end(), [&](const Chunk& chunk) {
        return offset >= chunk.address && offset < std::uint64_t{chunk.address} + chunk.size;
      });
      if (!hashed) continue;
      // Only bytes whose host memory was checked readable are copied; the
      // rest of the page stays zero.
      const std::uint64_t page_end = offset + kRawPageBytes;
      for (const ReadableRun& run : readable_) {
        const std::uint64_t lo = std::max(run.start, offset);
        const std::uint64_t hi = std::min(run.end, page_end);
        if (lo >= hi) continue;
        // Translates the run's start and adds the distance, which holds because a run lies within
        // one host region.
        const std::uint8_t* host = memory.TranslateVirtual(static_cast<std::uint32_t>(run.start)) + (lo - run.start);
        std::memcpy(bytes.data() + page_at + (lo - offset), host, hi - lo);
      }
    }
    char suffix[64];
    std::snprintf(suffix, sizeof(suffix), ".raw-%llu-%08X.bin", static_cast<unsigned long long>(seq), range.start);
    const std::string name = path_ + suffix;
    if (native::WriteFileAtomically(kuv::PathFromUtf8(name), bytes)) continue;
    GateLog(spdlog::level::err, kStep, "Guest hash: could not write the raw bytes of dispatch {} to {}", seq, name);
    all_written = false;
  }
  return all_written;
}

bool GuestHashTrace::Finish() noexcept {
  if (finished_) return true;
  // Set before the work, so a second call, such as the destructor's, does nothing and returns true
  // even if the first one failed.
  finished_ = true;
  if (!csv_.is_open()) return true;
  try {
    csv_.flush();
    bool written = static_cast<bool>(csv_);
    csv_.close();
    // Closing can fail as well, so the stream is checked again; only a fully written file gets the
    // final name.
    written = written && !csv_.fail();
    std::error_code error;
    if (written) std::filesystem::rename(temporary_path_, kuv::PathFromUtf8(path_), error);
    if (written && !error) {
      GateLog(spdlog::level::info, kFinish, "Guest hash trace: {} rows in {}", rows_, path_);
      return true;
    }
    GateLog(spdlog::level::err, kFinish, "Guest hash trace: could not write {}{}; the rows so far are in {}", path_,
            error ? ": " + error.message() : std::string(), kuv::PathToUtf8(temporary_path_));
    std::fprintf(stderr, "Guest hash trace: could not write %s\n", path_.c_str());
  } catch (...) {
  }
  return false;
}

}  // namespace qel::gate
