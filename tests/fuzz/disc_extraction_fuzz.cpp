// A whole extraction of a fuzz image, the way first-run setup does it: the
// extractor's worker reads the image file and writes the game folder. It
// ends Done or Failed with a reason, and leaves nothing beside its target
// but the finished folder.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "disc_image_input.h"
#include "fuzz_support.h"
#include "setup/disc_file_table.h"
#include "setup/disc_image_extractor.h"

namespace fs = std::filesystem;

namespace {

// Files may share their data, so a small image can list far more bytes
// than it holds; the scratch folder is in memory, so such images are only
// read, not extracted (the disc_file_table target reads every image).
constexpr std::uint64_t kMaxExtractedBytes = 64ull << 20;

std::uint64_t ListedBytes(const std::uint8_t* data, std::size_t size) {
  const qel::fuzz::DiscImageInput image(data, size);
  std::vector<qel::DiscEntry> entries;
  std::string error;
  const qel::ReadImageRange read = [&image](std::uint64_t offset, std::uint8_t* destination, std::uint64_t length) {
    return image.Read(offset, destination, length);
  };
  if (!qel::ReadDiscFileTable(read, 0, entries, error)) return 0;
  std::uint64_t total = 0;
  for (const qel::DiscEntry& entry : entries) total += entry.size;
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qel::fuzz::QuietLogging();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Scratch/image.iso and Scratch/work/game: the extractor may only write
  // below Scratch/work (its staging folder sits beside the target).
  if (ListedBytes(data, size) > kMaxExtractedBytes) return 0;
  const fs::path root = qel::fuzz::Scratch().path();
  const fs::path image_path = root / "image.iso";
  const fs::path work = root / "work";
  const fs::path target = work / "game";
  {
    // The 64 KiB before the input stay a hole that reads as zeros.
    std::ofstream image(image_path, std::ios::binary | std::ios::trunc);
    image.seekp(static_cast<std::streamoff>(qel::kDiscDescriptorOffset));
    image.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  fs::create_directories(work);

  qel::IsoExtractor extractor;
  extractor.Start(image_path, target);
  extractor.Join();
  const qel::IsoExtractor::State state = extractor.state();
  if (state == qel::IsoExtractor::State::Failed) {
    if (extractor.ErrorText().empty()) qel::fuzz::Finding("a failed extraction without a reason");
  } else if (state != qel::IsoExtractor::State::Done) {
    qel::fuzz::Finding("an extraction that ended neither done nor failed");
  }

  for (const fs::directory_entry& entry : fs::directory_iterator(root)) {
    if (entry.path() != image_path && entry.path() != work) qel::fuzz::Finding("a file written outside the work folder");
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(work)) {
    if (entry.path() != target) qel::fuzz::Finding("a staging folder left beside the target");
  }
  if ((state == qel::IsoExtractor::State::Done) != fs::exists(target)) {
    qel::fuzz::Finding("the target folder does not match the outcome");
  }
  if (state == qel::IsoExtractor::State::Done && extractor.bytes_done() > qel::fuzz::DiscImageInput(data, size).size()) {
    qel::fuzz::Finding("an extraction wrote more bytes than the image holds");
  }
  fs::remove_all(target);
  return 0;
}
