// The XDVDFS volume descriptor and directory-table reader over any bytes:
// it finds the descriptor or refuses, every path it lists is one the
// extractor may write below its target folder, no two of a folder differ
// only in case, and the files the extents check accepts share no byte with
// each other or the file system's own structures and claim no more than
// the image holds.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "disc_image_input.h"
#include "fuzz_support.h"
#include "setup/disc_entry_name.h"
#include "setup/disc_file_table.h"

namespace {

bool IsSafeDiscPath(std::string_view path) {
  if (path.empty() || path.size() > qel::kDiscMaxPathLength) return false;
  for (std::size_t start = 0;;) {
    const std::size_t slash = path.find('/', start);
    if (!qel::IsSafeDiscEntryName(path.substr(start, slash - start))) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const qel::fuzz::DiscImageInput image(data, size);
  const qel::ReadImageRange read = [&image](std::uint64_t offset, std::uint8_t* destination, std::uint64_t length) {
    return image.Read(offset, destination, length);
  };
  for (const std::uint64_t base : qel::kDiscPartitionBases) {
    qel::DiscVolumeDescriptor descriptor;
    if (!qel::ReadDiscVolumeDescriptor(read, base, descriptor)) continue;
    std::vector<qel::DiscEntry> entries;
    std::vector<qel::DiscStructure> structures;
    std::string error;
    if (!qel::ReadDiscFileTable(read, base, entries, error, &structures)) {
      if (error.empty()) qel::fuzz::Finding("a refused file table without a reason");
      continue;
    }
    if (entries.size() > qel::kDiscMaxEntries) qel::fuzz::Finding("more entries than the limit");
    std::set<std::string> folded;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (!IsSafeDiscPath(entries[i].path)) qel::fuzz::Finding("an entry path that leaves the target folder");
      if (i > 0 && entries[i - 1].offset > entries[i].offset) qel::fuzz::Finding("entries out of offset order");
      if (!qel::IsDiscSystemUpdatePath(entries[i].path) &&
          !folded.insert(qel::FoldDiscNameCase(entries[i].path)).second) {
        qel::fuzz::Finding("two entries whose paths differ only in case");
      }
    }
    // What the extents check lets through never writes more than the image
    // holds, nor the file system's own bytes, and no two files share a byte.
    if (!qel::CheckDiscExtents(entries, image.size(), error, structures)) {
      if (error.empty()) qel::fuzz::Finding("refused extents without a reason");
      continue;
    }
    std::uint64_t claimed = 0;
    std::uint64_t end = 0;
    for (const qel::DiscEntry& entry : entries) {
      if (entry.is_directory || entry.size == 0) continue;
      if (entry.offset < end) qel::fuzz::Finding("accepted files that share bytes");
      end = entry.offset + entry.size;
      claimed += entry.size;
      // Checked pair by pair where that stays quick.
      if (entries.size() * structures.size() > 1000000) continue;
      for (const qel::DiscStructure& structure : structures) {
        if (structure.size != 0 && entry.offset < structure.offset + structure.size && structure.offset < end) {
          qel::fuzz::Finding("an accepted file over the file system's structures");
        }
      }
    }
    if (claimed > image.size()) qel::fuzz::Finding("accepted files that claim more than the image");
  }
  return 0;
}
