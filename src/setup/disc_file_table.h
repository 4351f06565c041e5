#pragma once

// The XDVDFS file system of an Xbox 360 game disc image: little-endian,
// 2,048-byte sectors counted from the partition base. The volume descriptor
// sits in sector 32; every folder is a directory table holding its entries
// as a binary tree.

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

inline constexpr std::uint64_t kDiscSectorSize = 2048;
inline constexpr std::uint64_t kDiscDescriptorOffset = 0x10000;
inline constexpr std::array<std::uint64_t, 4> kDiscPartitionBases = {0x00000000, 0x0FD90000, 0x02080000,
                                                                     0x18300000};
inline constexpr std::uint32_t kDiscMaxDirectoryTableSize = 0x3FFFC;
inline constexpr std::size_t kDiscMaxEntries = 200000;
// Longer paths only come from hostile nesting; refusing them bounds memory.
inline constexpr std::size_t kDiscMaxPathLength = 4096;

struct DiscEntry {
  std::string path;  // names from the partition root, joined by "/"
  std::uint64_t offset = 0;  // absolute byte offset of the data in the image
  std::uint32_t size = 0;
  bool is_directory = false;
};

// Bytes of the image that the file system itself uses: the partition's
// first sectors, its volume descriptor and every directory table.
struct DiscStructure {
  std::string name;  // as messages name it ("the directory table of media")
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

struct PendingDirectory {
  std::uint32_t sector = 0;
  std::uint32_t size = 0;
  std::string path;  // empty for the root
};

struct DiscVolumeDescriptor {
  std::uint32_t root_sector = 0;
  std::uint32_t root_size = 0;
};

// Reads `length` bytes at an absolute image offset; false when the range is
// not wholly inside the image or the read fails.
using ReadImageRange = std::function<bool(std::uint64_t offset, std::uint8_t* destination, std::uint64_t length)>;

// Absolute image offset of sector `sector` of the partition at `base`; false
// on overflow.
bool DiscSectorOffset(std::uint64_t base, std::uint32_t sector, std::uint64_t& offset);

// Both magics must match and the root sector must be non-zero.
bool ReadDiscVolumeDescriptor(const ReadImageRange& read, std::uint64_t base, DiscVolumeDescriptor& descriptor);

// "$SystemUpdate" at the top and everything below it: never extracted.
bool IsDiscSystemUpdatePath(std::string_view path);

// Fills `entries` sorted by ascending offset, or stores the reason in
// `error` and answers false. An entry that cannot be extracted under its
// name (see DiscEntryNameProblem), and two entries of one folder whose
// names differ only in letter case, refuse the image: extracting it would
// leave files out. Below "$SystemUpdate" such entries are passed over.
// `structures`, when given, receives what the file system itself occupies.
bool ReadDiscFileTable(const ReadImageRange& read, std::uint64_t base, std::vector<DiscEntry>& entries,
                       std::string& error, std::vector<DiscStructure>* structures = nullptr);

// Refuses, with the reason in `error`, files that share bytes of the image
// or of its `structures`, or that together claim more than its `image_size`
// bytes: extracting them would write the file system's own bytes, or
// without limit. `entries` sorted by ascending offset, as ReadDiscFileTable
// leaves them.
bool CheckDiscExtents(const std::vector<DiscEntry>& entries, std::uint64_t image_size, std::string& error,
                      std::vector<DiscStructure> structures = {});

}  // namespace qel
