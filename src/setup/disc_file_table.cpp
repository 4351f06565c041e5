/*
 * Turns the directory tables of an XDVDFS volume into a flat list of files and folders, fetching
 * the bytes through the caller's read callback. ReadDiscFileTable takes the root table from the
 * volume descriptor and works through a queue of folders, which WalkTable extends as it finds
 * more. CheckDiscExtents then looks for files that share bytes or lie on the volume's own
 * structures; it needs the entries in the offset order ReadDiscFileTable leaves them in. Both
 * return false with a message on failure, and after a failed read the list may be partial.
 */
#include "setup/disc_file_table.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "setup/disc_entry_name.h"
#include "setup/disc_path_text.h"

namespace qel {
namespace {

constexpr std::string_view kDiscMagic = "MICROSOFT*XBOX*MEDIA";
// The magic is 20 bytes long, so its second copy ends at 0x7EC + 20 = 2048 and the sector buffer
// must hold at least that much.
constexpr std::size_t kDescriptorTailMagicOffset = 0x7EC;
constexpr std::size_t kDescriptorRootSectorOffset = 0x14;
constexpr std::size_t kDescriptorRootSizeOffset = 0x18;

constexpr std::uint16_t kNoEntry = 0xFFFF;
constexpr std::uint64_t kEntryHeaderSize = 14;
constexpr std::uint8_t kAttributeDirectory = 0x10;

// Built from single bytes, low byte first, so neither alignment nor host byte order matters: 34 12
// gives 0x1234.
std::uint16_t LoadU16(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

std::uint32_t LoadU32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
         (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

bool MagicAt(const std::uint8_t* bytes) { return std::memcmp(bytes, kDiscMagic.data(), kDiscMagic.size()) == 0; }

std::string TableName(const std::string& path) { return path.empty() ? std::string("the disc root") : path; }

// Walks one directory table; appends its entries and queues its folders.
bool WalkTable(const std::vector<std::uint8_t>& table, std::uint64_t base, const PendingDirectory& directory,
               std::vector<DiscEntry>& entries, std::vector<PendingDirectory>& pending,
               std::unordered_set<std::uint32_t>& queued_tables, std::string& error) {
  const std::uint64_t size = table.size();
  // One flag for each 4-byte step a link can name. An offset at or beyond bit_count starts past
  // the table's end and fails the bounds check before visited[o] is set.
  const std::uint64_t bit_count = size / 4 + 1;
  std::vector<bool> visited(bit_count, false);
  std::vector<std::uint16_t> stack{0};
  // The folder's names as a file system that ignores case sees them.
  std::unordered_map<std::string, std::string> names;

  while (!stack.empty()) {
    const std::uint16_t o = stack.back();
    stack.pop_back();
    // Skipping visited entries ends loops in the links. A link of 0 counts as none too, because
    // entry 0 is visited first.
    if (o == kNoEntry || (o < bit_count && visited[o])) continue;
    // An entry the table cannot hold whole would hide the folders below it.
    const std::uint64_t at = std::uint64_t{o} * 4;
    if (at + kEntryHeaderSize > size) {
      error = "an entry of the directory table of " + TableName(directory.path) + " lies past its end";
      return false;
    }
    visited[o] = true;
    const std::uint8_t* entry = table.data() + at;
    // Both links are pushed before the name is examined, so an entry skipped further down still
    // leads to the entries linked from it.
    stack.push_back(LoadU16(entry + 0));
    stack.push_back(LoadU16(entry + 2));

    const std::uint8_t name_length = entry[13];
    if (at + kEntryHeaderSize + name_length > size) {
      error = "a name in the directory table of " + TableName(directory.path) + " runs past its end";
      return false;
    }
    if (name_length == 0) continue;
    const std::uint32_t sector = LoadU32(entry + 4);
    const std::uint32_t data_size = LoadU32(entry + 8);
    const bool is_directory = (entry[12] & kAttributeDirectory) != 0;
    const std::string name(reinterpret_cast<const char*>(entry + kEntryHeaderSize), name_length);
    std::string path = directory.path.empty() ? name : directory.path + "/" + name;

    // What is never extracted may be named anything; the rest must land
    // under its own name, or the game folder would lack it.
    if (IsDiscSystemUpdatePath(path)) {
      // A skipped folder is not queued either, so nothing beneath it is read.
      if (!IsSafeDiscEntryName(name)) continue;
    } else {
      if (const std::string problem = DiscEntryNameProblem(name); !problem.empty()) {
        error = "the entry " + ShownDiscText(path) + " cannot be extracted under its name: " + problem;
        return false;
      }
      // The key is the folded name and the value the name as listed, so the message can tell a
      // repeat from a clash of case: Data and DATA both become data.
      const auto [twin, fresh] = names.emplace(FoldDiscNameCase(name), name);
      if (!fresh) {
        const std::string first = directory.path.empty() ? twin->second : directory.path + "/" + twin->second;
        error = twin->second == name ? "the image lists " + ShownDiscText(path) + " twice"
                                     : "the entries " + ShownDiscText(first) + " and " + ShownDiscText(path) +
                                           " differ only in letter case, and a file system that ignores case "
                                           "keeps one of them";
        return false;
      }
    }

    if (entries.size() >= kDiscMaxEntries) {
      error = "the image lists more than " + std::to_string(kDiscMaxEntries) + " files";
      return false;
    }
    if (path.size() > kDiscMaxPathLength) {
      error = "a path in the image is longer than " + std::to_string(kDiscMaxPathLength) + " bytes";
      return false;
    }
    std::uint64_t offset = 0;
    if (!DiscSectorOffset(base, sector, offset)) continue;

    // An empty folder has no table to read, so its sector is neither checked nor remembered, and
    // several may share one.
    if (is_directory && data_size != 0) {
      // The volume's first sectors hold no table; a table reached a second
      // time would repeat its subtree without end.
      if (sector == 0) {
        error = "the directory table of " + path + " lies in sector 0";
        return false;
      }
      if (!queued_tables.insert(sector).second) {
        error = "the folder " + path + " points back at a directory table already read";
        return false;
      }
    }
    entries.push_back(DiscEntry{path, offset, data_size, is_directory});
    if (is_directory) pending.push_back(PendingDirectory{sector, data_size, std::move(path)});
  }
  return true;
}

}  // namespace

// On false, offset must not be used: the builtin stores the wrapped sum even when it overflows.
bool DiscSectorOffset(std::uint64_t base, std::uint32_t sector, std::uint64_t& offset) {
  std::uint64_t relative = 0;
  if (__builtin_mul_overflow(std::uint64_t{sector}, kDiscSectorSize, &relative)) return false;
  return !__builtin_add_overflow(base, relative, &offset);
}

bool ReadDiscVolumeDescriptor(const ReadImageRange& read, std::uint64_t base, DiscVolumeDescriptor& descriptor) {
  std::uint64_t at = 0;
  if (__builtin_add_overflow(base, kDiscDescriptorOffset, &at)) return false;
  std::array<std::uint8_t, kDiscSectorSize> sector{};
  if (!read(at, sector.data(), sector.size())) return false;
  if (!MagicAt(sector.data()) || !MagicAt(sector.data() + kDescriptorTailMagicOffset)) return false;
  descriptor.root_sector = LoadU32(sector.data() + kDescriptorRootSectorOffset);
  descriptor.root_size = LoadU32(sector.data() + kDescriptorRootSizeOffset);
  return descriptor.root_sector != 0;
}

bool IsDiscSystemUpdatePath(std::string_view path) {
  constexpr std::string_view kSystemUpdate = "$SystemUpdate";
  // The name must end there or go on with a slash: $SystemUpdate/a matches, $SystemUpdater does
  // not. Letter case counts.
  return path.starts_with(kSystemUpdate) && (path.size() == kSystemUpdate.size() || path[kSystemUpdate.size()] == '/');
}

bool ReadDiscFileTable(const ReadImageRange& read, std::uint64_t base, std::vector<DiscEntry>& entries,
                       std::string& error, std::vector<DiscStructure>* structures) {
  entries.clear();
  if (structures != nullptr) structures->clear();
  DiscVolumeDescriptor descriptor;
  if (!ReadDiscVolumeDescriptor(read, base, descriptor)) {
    error = "no XDVDFS volume descriptor";
    return false;
  }
  if (structures != nullptr) {
    structures->push_back({"the first sectors of the volume", base, kDiscDescriptorOffset});
    // This sum cannot wrap, since ReadDiscVolumeDescriptor has already refused a base for which it
    // would.
    structures->push_back({"the volume descriptor", base + kDiscDescriptorOffset, kDiscSectorSize});
  }

  std::vector<PendingDirectory> pending{{descriptor.root_sector, descriptor.root_size, ""}};
  // The root is remembered from the start, so a folder that points back at it is refused.
  std::unordered_set<std::uint32_t> queued_tables{descriptor.root_sector};
  std::vector<std::uint8_t> table;
  for (std::size_t i = 0; i < pending.size(); ++i) {
    // A copy, because WalkTable appends to pending and a reallocation would leave a reference
    // dangling. The index loop also picks up the folders added meanwhile.
    const PendingDirectory directory = pending[i];
    if (directory.size == 0) continue;
    if (directory.size > kDiscMaxDirectoryTableSize) {
      error = "directory table of " + TableName(directory.path) + " is implausibly large";
      return false;
    }
    std::uint64_t at = 0;
    table.assign(directory.size, 0);
    if (!DiscSectorOffset(base, directory.sector, at) || !read(at, table.data(), table.size())) {
      error = "the image ends inside a directory table";
      return false;
    }
    if (structures != nullptr) {
      structures->push_back({"the directory table of " + TableName(directory.path), at, directory.size});
    }
    if (!WalkTable(table, base, directory, entries, pending, queued_tables, error)) return false;
  }

  std::sort(entries.begin(), entries.end(),
            [](const DiscEntry& a, const DiscEntry& b) { return a.offset < b.offset; });
  return true;
}

bool CheckDiscExtents(const std::vector<DiscEntry>& entries, std::uint64_t image_size, std::string& error,
                      std::vector<DiscStructure> structures) {
  std::sort(structures.begin(), structures.end(),
            [](const DiscStructure& a, const DiscStructure& b) { return a.offset < b.offset; });
  // The farthest end of the structures up to each one: a file lies on one
  // when one that starts before the file's end ends past its start.
  std::vector<std::uint64_t> farthest_end(structures.size());
  for (std::size_t i = 0; i < structures.size(); ++i) {
    // Structures at 0 to 100 and 10 to 20 give 100 and 100, so the long early one stays visible
    // behind the short one.
    farthest_end[i] = std::max(i > 0 ? farthest_end[i - 1] : 0, structures[i].offset + structures[i].size);
  }
  std::uint64_t claimed = 0;
  const DiscEntry* previous = nullptr;
  for (const DiscEntry& entry : entries) {
    // Empty files occupy no bytes, and the folders' tables are among the structures
    // ReadDiscFileTable collects.
    if (entry.is_directory || entry.size == 0) continue;
    // Offsets stay below 2^44 and sizes below 2^32: no overflow.
    const std::uint64_t end = entry.offset + entry.size;
    const auto before_end = std::partition_point(structures.begin(), structures.end(),
                                                 [end](const DiscStructure& s) { return s.offset < end; });
    // The first structure it covers names the fault.
    const DiscStructure* covered = nullptr;
    // Walks back from the last structure that starts before the file's end and stops once none of
    // the remaining ones reaches the file. With structures at 0 to 100, 200 to 300 and 400 to 500,
    // a file at 250 to 450 meets the third, then the second, and stops at the first; covered ends
    // as the second.
    for (auto s = before_end; s != structures.begin();) {
      --s;
      if (farthest_end[static_cast<std::size_t>(s - structures.begin())] <= entry.offset) break;
      if (s->size != 0 && s->offset + s->size > entry.offset) covered = &*s;
    }
    if (covered != nullptr) {
      error = end > image_size ? "the disc image ends inside " + entry.path
                               : "the file " + entry.path + " lies on " + covered->name;
      return false;
    }
    // The offset order keeps the subtraction from wrapping. A file of 4096 bytes at 0 and one at
    // 2048 give 2048 < 4096, an overlap; at 4096 they only touch. Comparing with the previous file
    // is enough, because the ones before it were found to end by the start of their successors.
    if (previous != nullptr && entry.offset - previous->offset < previous->size) {
      // A file that runs past the image's end reaches the next one too; the
      // end is what is wrong with it.
      error = previous->offset + previous->size > image_size
                  ? "the disc image ends inside " + previous->path
                  : "the files " + previous->path + " and " + entry.path + " claim the same bytes of the image";
      return false;
    }
    // At most 200,000 sizes below 2^32: no overflow.
    claimed += entry.size;
    previous = &entry;
  }
  if (claimed > image_size) {
    error = "its files claim " + std::to_string(claimed) + " bytes, more than its " + std::to_string(image_size);
    return false;
  }
  return true;
}

}  // namespace qel
