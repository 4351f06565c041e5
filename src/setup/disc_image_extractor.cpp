/*
 * Copies the files of a disc image's game partition into a staging folder, then swaps that folder
 * into the target's place. Start resets the shared state and launches the worker; Run calls
 * Extract, removes the staged files after any ending but success and publishes the final state.
 * Extract finds the partition, reads and checks the file table and tests the output paths before
 * it creates a file, so a bad image is refused early. State, progress, byte counts and the cancel
 * flag cross threads as atomics, the failure text under a mutex.
 */
#include "setup/disc_image_extractor.h"

#include <algorithm>
#include <array>
#include <exception>
#include <fstream>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "kuv/path_limits.h"
#include "setup/disc_file_table.h"
#include "setup/disc_path_text.h"
#include "setup/extraction_staging.h"
#include "setup/remove_folder_tree.h"

namespace qel {
namespace {

constexpr std::uint64_t kCopyChunkSize = 1048576;

// The sum offset + length is never formed, as it could wrap. In an image of 100 bytes, offset 90
// with length 10 passes (100 - 90 >= 10), length 11 does not, and offset 101 fails before the
// subtraction.
bool RangeInImage(std::uint64_t offset, std::uint64_t length, std::uint64_t image_size) {
  return offset <= image_size && image_size - offset >= length;
}

// One buffer per run serves every read and write.
struct alignas(32) CopyBuffer {
  std::array<std::uint8_t, kCopyChunkSize> bytes{};
};

}  // namespace

IsoExtractor::~IsoExtractor() {
  // Set before the join, or the destructor would wait for the whole extraction.
  cancel_requested_.store(true);
  Join();
}

void IsoExtractor::Start(const std::filesystem::path& image_path, const std::filesystem::path& target_folder,
                         StagedCheck check) {
  // The earlier worker uses the members written below, so it must have ended first. Join does not
  // cancel: a run still under way is waited for.
  Join();
  image_path_ = image_path;
  target_folder_ = target_folder;
  check_ = std::move(check);
  cancel_requested_.store(false);
  progress_.store(0.0f);
  bytes_done_.store(0);
  bytes_total_.store(0);
  // Set here rather than in Run, so the owner sees Reading as soon as Start returns and cannot
  // take an earlier run's end for this one's.
  state_.store(State::Reading);
  {
    std::lock_guard lock(error_mutex_);
    error_text_.clear();
  }
  // Started last: the worker then sees every value written above.
  worker_ = std::thread([this] { Run(); });
}

void IsoExtractor::Join() {
  if (worker_.joinable()) worker_.join();
}

std::string IsoExtractor::ErrorText() const {
  std::lock_guard lock(error_mutex_);
  return error_text_;
}

// Stores the text before the state, so an owner that reads Failed finds the text in place.
void IsoExtractor::Fail(std::string text) {
  if (spdlog::logger* core = kuv::GetLoggerRaw(kuv::RegisterLogCategory("core"))) {
    core->error("IsoExtractor: {}", text);
  }
  {
    std::lock_guard lock(error_mutex_);
    error_text_ = std::move(text);
  }
  state_.store(State::Failed);
}

void IsoExtractor::Run() {
  const std::filesystem::path staging = ExtractionStagingFolder(target_folder_);
  std::string error;
  Ending ending = Ending::Failed;
  // An exception that leaves a thread's function ends the program. One thrown in Extract becomes
  // an ordinary failure instead, as `ending` still holds Failed.
  try {
    ending = Extract(staging, error);
  } catch (const std::exception& exception) {
    error = exception.what();
  }
  // The partial result goes before the state is published, so an owner that
  // sees the end never finds it.
  if (ending != Ending::Done) static_cast<void>(RemoveFolderTree(staging));
  switch (ending) {
    case Ending::Done:
      // An image whose files are all empty never updates the progress while copying, so the bar is
      // filled here.
      progress_.store(1.0f);
      state_.store(State::Done);
      break;
    case Ending::Cancelled:
      state_.store(State::Cancelled);
      break;
    case Ending::Failed:
      Fail(std::move(error));
      break;
  }
}

IsoExtractor::Ending IsoExtractor::Extract(const std::filesystem::path& staging, std::string& error) {
  namespace fs = std::filesystem;
  const std::string image_text = PathText(image_path_);

  std::error_code size_error;
  const std::uint64_t image_size = fs::file_size(image_path_, size_error);
  if (size_error) {
    error = "cannot read " + image_text + ": " + size_error.message();
    return Ending::Failed;
  }
  std::ifstream image(image_path_, std::ios::binary);
  if (!image) {
    error = "cannot open " + image_text;
    return Ending::Failed;
  }
  const ReadImageRange read = [&image, image_size](std::uint64_t offset, std::uint8_t* destination,
                                                   std::uint64_t length) {
    if (!RangeInImage(offset, length, image_size)) return false;
    // A failed read leaves error bits that would make each later seek and read fail as well;
    // clearing them lets the search try the next partition base.
    image.clear();
    image.seekg(static_cast<std::streamoff>(offset));
    image.read(reinterpret_cast<char*>(destination), static_cast<std::streamsize>(length));
    // A short read sets the fail bit too, so true means that all `length` bytes arrived.
    return !image.fail();
  };

  std::optional<std::uint64_t> base;
  // The first base with a valid descriptor wins, so the array's order is the order of preference.
  for (const std::uint64_t candidate : kDiscPartitionBases) {
    DiscVolumeDescriptor descriptor;
    if (ReadDiscVolumeDescriptor(read, candidate, descriptor)) {
      base = candidate;
      break;
    }
  }
  if (!base) {
    error = "not a readable Xbox 360 disc image: no XDVDFS volume descriptor in " + image_text;
    return Ending::Failed;
  }

  std::vector<DiscEntry> entries;
  std::vector<DiscStructure> structures;
  std::string reason;
  if (!ReadDiscFileTable(read, *base, entries, reason, &structures)) {
    error = "cannot read the disc file table: " + reason;
    return Ending::Failed;
  }
  if (!CheckDiscExtents(entries, image_size, reason, std::move(structures))) {
    error = "refused the disc image: " + reason;
    return Ending::Failed;
  }

  std::uint64_t file_count = 0;
  std::uint64_t total = 0;
  for (const DiscEntry& entry : entries) {
    if (entry.is_directory || IsDiscSystemUpdatePath(entry.path)) continue;
    ++file_count;
    total += entry.size;  // at most 200,000 sizes below 2^32: no overflow
  }
  // System update files are not counted: an image that holds nothing else is refused.
  if (file_count == 0) {
    error = "the disc image contains no files";
    return Ending::Failed;
  }
  // Refused before anything is written: a path the system cannot take
  // would fail its file with an error that names another cause.
  for (const DiscEntry& entry : entries) {
    if (IsDiscSystemUpdatePath(entry.path)) continue;
    // Measured below the staging folder, where the files are written. Its name is longer than the
    // target's, so the final paths are shorter.
    const std::string problem = kuv::PathLengthProblem(
        staging / PathFromDiscText(entry.path), entry.is_directory ? kuv::PathUse::kFolder : kuv::PathUse::kFile);
    if (!problem.empty()) {
      error = std::string("the disc image's ") + (entry.is_directory ? "folder " : "file ") + entry.path +
              " cannot be written into " + PathText(staging) + ": " + problem;
      return Ending::Failed;
    }
  }
  // The total goes before the state, so an owner that sees Extracting can already show it.
  bytes_total_.store(total);
  state_.store(State::Extracting);

  // Files of another run must not end up in the game folder: a staging
  // folder that cannot be emptied is not used.
  if (const std::error_code left = RemoveFolderTree(staging)) {
    error = "cannot remove " + PathText(staging) + ", left by an earlier extraction (" + left.message() +
            "); remove it and try again";
    return Ending::Failed;
  }
  std::error_code ignored;
  fs::create_directories(staging, ignored);
  // Folders are made from their own entries, so that those without files appear as well.
  for (const DiscEntry& entry : entries) {
    if (entry.is_directory && !IsDiscSystemUpdatePath(entry.path)) {
      fs::create_directories(staging / PathFromDiscText(entry.path), ignored);
    }
  }

  // A megabyte could overflow the thread's stack, so the buffer lives on the heap.
  const auto buffer = std::make_unique<CopyBuffer>();
  for (const DiscEntry& entry : entries) {
    if (entry.is_directory || IsDiscSystemUpdatePath(entry.path)) continue;
    // Asked for each file too, since an empty file never enters the chunk loop.
    if (CancelRequested()) return Ending::Cancelled;

    const fs::path output_path = staging / PathFromDiscText(entry.path);
    fs::create_directories(output_path.parent_path(), ignored);
    std::ofstream output(output_path, std::ios::binary | std::ios::trunc);
    if (!output) {
      error = "cannot write " + PathText(output_path);
      return Ending::Failed;
    }
    const std::string write_failure = "cannot write " + PathText(output_path) + " (out of disk space?)";

    std::uint64_t remaining = entry.size;
    std::uint64_t position = entry.offset;
    while (remaining > 0) {
      if (CancelRequested()) return Ending::Cancelled;
      // A file of 2,500,000 bytes goes in chunks of 1,048,576, 1,048,576 and 402,848 bytes, with a
      // look at the cancel flag before each.
      const std::uint64_t chunk = std::min(remaining, kCopyChunkSize);
      if (!read(position, buffer->bytes.data(), chunk)) {
        error = "the disc image ends inside " + entry.path;
        return Ending::Failed;
      }
      output.write(reinterpret_cast<const char*>(buffer->bytes.data()), static_cast<std::streamsize>(chunk));
      if (!output) {
        error = write_failure;
        return Ending::Failed;
      }
      // fetch_add answers the count before the addition, hence the second `+ chunk`.
      const std::uint64_t done = bytes_done_.fetch_add(chunk) + chunk;
      const std::uint64_t all = bytes_total_.load();
      progress_.store(all == 0 ? 0.0f : static_cast<float>(static_cast<double>(done) / static_cast<double>(all)));
      remaining -= chunk;
      position += chunk;
    }
    // Closing writes out what the stream still buffers, so a full disk may show only here.
    output.close();
    if (output.fail()) {
      error = write_failure;
      return Ending::Failed;
    }
  }

  // The target is still untouched here, so a refusal costs only the staged files.
  if (check_) {
    std::string refusal = check_(staging);
    if (!refusal.empty()) {
      error = std::move(refusal);
      return Ending::Failed;
    }
  }
  // The check can take a while; a cancel asked meanwhile still wins.
  if (CancelRequested()) return Ending::Cancelled;
  // From here on a cancel has no effect: the swap runs to its end.
  if (const std::error_code moved = PublishExtractedFolder(staging, target_folder_)) {
    error = "cannot move the extracted files into " + PathText(target_folder_) + ": " + moved.message();
    return Ending::Failed;
  }
  return Ending::Done;
}

}  // namespace qel
