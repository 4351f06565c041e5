/*
 * Turns a tree of named files and folders into the bytes of a disc image. Each folder's table is
 * reserved in the partition buffer first, the contents below it are appended after it, and the
 * table is then filled in with the sectors they landed on. The descriptor is written last, because
 * it records where the root table went. Finished partitions are placed in a sparse image that can
 * be patched, cut, read in memory through a callback, or written to a file.
 */
#pragma once

// Writes synthetic XDVDFS disc images for the extractor's tests: one or more
// partitions at chosen bases, each directory table a chain of entries linked
// through their right subtrees, in the order given. Tests patch the bytes
// afterwards to make an image hostile.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "setup/disc_file_table.h"

namespace qel::test {

// A file uses `data` and a folder uses `children`; the layout ignores the other one, as `folder`
// alone decides.
struct XdvdfsNode {
  std::string name;
  bool folder = false;
  std::vector<std::uint8_t> data;
  std::vector<XdvdfsNode> children;
};

inline XdvdfsNode DiscFile(std::string name, std::vector<std::uint8_t> data = {}) {
  return XdvdfsNode{std::move(name), false, std::move(data), {}};
}

inline XdvdfsNode DiscFolder(std::string name, std::vector<XdvdfsNode> children) {
  return XdvdfsNode{std::move(name), true, {}, std::move(children)};
}

// The sector number is added through i >> 11 because i * 7 repeats every 256 bytes, which would
// make all 2048-byte sectors alike. With it, byte 0 of sector n is seed + n, so reading the wrong
// sector shows up.
inline std::vector<std::uint8_t> DiscBytes(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 11));
  return bytes;
}

// Counted from the partition base: sector 32 is byte 0x10000.
inline constexpr std::uint32_t kXdvdfsDescriptorSector = 32;
// Marks a missing subtree link. Real links are table offsets divided by 4.
inline constexpr std::uint16_t kXdvdfsNoEntry = 0xFFFF;

inline void PutLe16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint16_t value) {
  bytes.at(at) = static_cast<std::uint8_t>(value);
  bytes.at(at + 1) = static_cast<std::uint8_t>(value >> 8);
}

inline void PutLe32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

// Bytes from the partition base on.
struct XdvdfsPartition {
  std::vector<std::uint8_t> bytes;
  std::uint32_t root_sector = 0;
  std::uint32_t root_size = 0;

  // Widened before the multiplication; in 32 bits, sector 0x200000 would already wrap to offset 0.
  std::size_t SectorOffset(std::uint32_t sector) const { return std::size_t{sector} * 2048; }

  // Appends whole sectors holding `data`; returns the first.
  std::uint32_t AppendSectors(const std::vector<std::uint8_t>& data) {
    // Correct only while `bytes` is a whole number of sectors, which the padding below restores
    // after each append: 2049 bytes of data take up 4096.
    const auto sector = static_cast<std::uint32_t>(bytes.size() / 2048);
    bytes.insert(bytes.end(), data.begin(), data.end());
    bytes.resize((bytes.size() + 2047) / 2048 * 2048, 0);
    return sector;
  }

  // Needs root_sector and root_size to be final and the buffer to reach past sector 32; otherwise
  // at() throws.
  void WriteDescriptor() {
    static constexpr char kMagic[] = "MICROSOFT*XBOX*MEDIA";
    const std::size_t at = SectorOffset(kXdvdfsDescriptorSector);
    // Stops at 20 to leave out the literal's terminating zero. The second copy starts at 0x7EC, so
    // it ends exactly at the sector's end: 2028 + 20 = 2048.
    for (std::size_t i = 0; i < 20; ++i) {
      bytes.at(at + i) = static_cast<std::uint8_t>(kMagic[i]);
      bytes.at(at + 0x7EC + i) = static_cast<std::uint8_t>(kMagic[i]);
    }
    PutLe32(bytes, at + 0x14, root_sector);
    PutLe32(bytes, at + 0x18, root_size);
  }

  // Entry i of a table written by this writer starts at the returned byte
  // offset of the table.
  static std::vector<std::size_t> EntryOffsets(const std::vector<XdvdfsNode>& children) {
    std::vector<std::size_t> offsets;
    std::size_t at = 0;
    for (const XdvdfsNode& child : children) {
      offsets.push_back(at);
      // An entry is 14 fixed bytes plus the name, rounded up to 4 because links count in 4-byte
      // units. An 11-character name gives 25, padded to 28.
      at += (14 + child.name.size() + 3) / 4 * 4;
    }
    // One extra offset, the end of the last entry, serves as the table's size.
    offsets.push_back(at);
    return offsets;
  }

  // Lays out a folder's table and everything below it; returns {sector, size}.
  std::pair<std::uint32_t, std::uint32_t> LayOutFolder(const std::vector<XdvdfsNode>& children) {
    if (children.empty()) return {0, 0};
    const std::vector<std::size_t> offsets = EntryOffsets(children);
    std::vector<std::uint8_t> table(offsets.back(), 0);
    // Keeps every offset / 4 below 0xFFFF, so a link neither overflows 16 bits nor reads as
    // kXdvdfsNoEntry.
    if (table.size() > 0x3FFFC) throw std::length_error("directory table too large for the writer");
    // Reserves zeroed sectors before the children are laid out, which fixes the table's place
    // ahead of its contents. The entries are collected in the local `table`, since the appends
    // below can reallocate `bytes`.
    const std::uint32_t table_sector = AppendSectors(table);
    for (std::size_t i = 0; i < children.size(); ++i) {
      const XdvdfsNode& child = children[i];
      // Empty files and empty folders keep sector 0 and size 0 and take no sectors.
      std::pair<std::uint32_t, std::uint32_t> location{0, 0};
      if (child.folder) {
        location = LayOutFolder(child.children);
      } else if (!child.data.empty()) {
        location = {AppendSectors(child.data), static_cast<std::uint32_t>(child.data.size())};
      }
      const std::size_t at = offsets[i];
      PutLe16(table, at + 0, kXdvdfsNoEntry);
      // The left link is never used, so the right links form a list ending at the last child. With
      // a first entry of 28 bytes, its right link is 7.
      PutLe16(table, at + 2,
              i + 1 < children.size() ? static_cast<std::uint16_t>(offsets[i + 1] / 4) : kXdvdfsNoEntry);
      PutLe32(table, at + 4, location.first);
      PutLe32(table, at + 8, location.second);
      table[at + 12] = child.folder ? 0x10 : 0x80;
      table[at + 13] = static_cast<std::uint8_t>(child.name.size());
      for (std::size_t c = 0; c < child.name.size(); ++c) table[at + 14 + c] = static_cast<std::uint8_t>(child.name[c]);
    }
    std::copy(table.begin(), table.end(), bytes.begin() + static_cast<std::ptrdiff_t>(SectorOffset(table_sector)));
    return {table_sector, static_cast<std::uint32_t>(table.size())};
  }
};

inline XdvdfsPartition BuildXdvdfsPartition(const std::vector<XdvdfsNode>& root) {
  XdvdfsPartition partition;
  // Zeroes sectors 0 to 32, so the first table lands in sector 33. With an empty root, that sector
  // number is the end of the buffer.
  partition.bytes.assign((kXdvdfsDescriptorSector + 1) * 2048, 0);
  const auto [sector, size] = partition.LayOutFolder(root);
  partition.root_sector = sector;
  partition.root_size = size;
  // An image without entries still needs a non-zero root sector.
  if (partition.root_sector == 0) partition.root_sector = kXdvdfsDescriptorSector + 1;
  partition.WriteDescriptor();
  return partition;
}

// Partitions at absolute offsets; the gaps read as zeros and stay sparse on
// disk, so a base of 0x18300000 costs no space.
class XdvdfsImage {
 public:
  void AddPartition(std::uint64_t base, XdvdfsPartition partition) {
    size_ = std::max<std::uint64_t>(size_, base + partition.bytes.size());
    // Adding at a base already in use replaces that partition's bytes, while size_ never shrinks
    // here.
    pieces_[base] = std::move(partition.bytes);
  }
  // Gives the live bytes for patching; an unknown base throws. Resizing them through this
  // reference does not update size_.
  std::vector<std::uint8_t>& Partition(std::uint64_t base) { return pieces_.at(base); }
  std::uint64_t size() const { return size_; }
  // Cuts the image after `size` bytes.
  void Truncate(std::uint64_t size) {
    size_ = size;
    for (auto& [base, bytes] : pieces_) {
      // The emptied piece stays in the map, so Partition(base) still finds it.
      if (base >= size) bytes.clear();
      else if (base + bytes.size() > size) bytes.resize(size - base);
    }
  }

  bool Read(std::uint64_t offset, std::uint8_t* destination, std::uint64_t length) const {
    // The offset is tested first so that size_ - offset cannot wrap. Passing both tests also means
    // offset + length stays within size_.
    if (offset > size_ || size_ - offset < length) return false;
    std::fill_n(destination, length, std::uint8_t{0});
    for (const auto& [base, bytes] : pieces_) {
      // A piece outside the range gives begin >= end and copies nothing. Pieces come in ascending
      // base order, so where two overlap the higher base wins.
      const std::uint64_t begin = std::max(offset, base);
      const std::uint64_t end = std::min(offset + length, base + bytes.size());
      for (std::uint64_t at = begin; at < end; ++at) destination[at - offset] = bytes[at - base];
    }
    return true;
  }
  // The callback holds a pointer to this image, so it sees later patches and cuts, and the image
  // must outlive it without being moved.
  ReadImageRange Reader() const {
    return [this](std::uint64_t offset, std::uint8_t* destination, std::uint64_t length) {
      return Read(offset, destination, length);
    };
  }

  void WriteFile(const std::filesystem::path& path) const {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    for (const auto& [base, bytes] : pieces_) {
      file.seekp(static_cast<std::streamoff>(base));
      file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // Closing flushes the stream before the resize; a failed open, write or flush stays recorded
    // in `file` for the check below.
    file.close();
    // Sets the exact length, which the writes alone miss when the image was cut inside a gap
    // between partitions.
    std::filesystem::resize_file(path, size_);
    if (!file) throw std::runtime_error("cannot write the test image");
  }

 private:
  std::map<std::uint64_t, std::vector<std::uint8_t>> pieces_;
  std::uint64_t size_ = 0;
};

inline XdvdfsImage SingleXdvdfsImage(const std::vector<XdvdfsNode>& root, std::uint64_t base = 0) {
  XdvdfsImage image;
  image.AddPartition(base, BuildXdvdfsPartition(root));
  return image;
}

}  // namespace qel::test
