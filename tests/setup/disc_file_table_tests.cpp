/*
 * Builds small XDVDFS images in memory, damages some of them byte by byte and checks what the disc
 * reader accepts and the exact message it refuses with. Reading has two stages: ReadDiscFileTable
 * walks the directory tables into a list of entries, and CheckDiscExtents then checks where their
 * data lies. Damage is written into the partition's bytes before the partition is moved into an
 * image, whose Reader feeds the walk. In the case tables an empty error means that the image is
 * accepted.
 */
#include "setup/disc_file_table.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "setup/disc_entry_name.h"
#include "setup/xdvdfs_image_writer.h"

namespace qel {
namespace {

using test::DiscFile;
using test::DiscFolder;
using test::XdvdfsNode;

// The entries come ordered by offset, which depends on how the image was laid out. Sorting the
// paths lets a test compare them with a fixed list.
std::vector<std::string> Paths(const std::vector<DiscEntry>& entries) {
  std::vector<std::string> paths;
  for (const DiscEntry& entry : entries) paths.push_back(entry.path);
  std::sort(paths.begin(), paths.end());
  return paths;
}

TEST(DiscFileTable, ListsFoldersAndFilesSortedByOffset) {
  const test::XdvdfsImage image = test::SingleXdvdfsImage(
      {DiscFile("default.xex", test::DiscBytes(3000, 1)),
       DiscFolder("media", {DiscFile("a.bin", test::DiscBytes(10, 2)), DiscFolder("empty", {})})},
      0x0FD90000);
  std::vector<DiscEntry> entries;
  std::string error;
  ASSERT_TRUE(ReadDiscFileTable(image.Reader(), 0x0FD90000, entries, error)) << error;
  EXPECT_EQ(Paths(entries), (std::vector<std::string>{"default.xex", "media", "media/a.bin", "media/empty"}));
  // Equal offsets are allowed, so this asks for an order that never falls, not for one that always
  // rises.
  for (std::size_t i = 1; i < entries.size(); ++i) EXPECT_LE(entries[i - 1].offset, entries[i].offset);
  for (const DiscEntry& entry : entries) {
    EXPECT_EQ(entry.is_directory, entry.path == "media" || entry.path == "media/empty") << entry.path;
    if (entry.path == "default.xex") {
      EXPECT_EQ(entry.size, 3000u);
      // Offsets count from the start of the image and not of the partition, so none may lie below
      // the partition's base.
      EXPECT_GE(entry.offset, 0x0FD90000u);
    }
  }
}

// Gives the message of a refused image, or an empty string for an accepted one, so a single
// comparison covers both outcomes.
std::string ReadError(const test::XdvdfsImage& image) {
  std::vector<DiscEntry> entries;
  std::string error;
  return ReadDiscFileTable(image.Reader(), 0, entries, error) ? std::string() : error;
}

// An entry that cannot be written under its name would be missing from the
// game folder: the image is refused, naming it and why.
TEST(DiscFileTable, RefusesAnEntryItCannotExtractUnderItsName) {
  struct Case {
    std::vector<XdvdfsNode> root;
    std::string error;
  };
  const auto refused = [](const std::string& path, const std::string& why) {
    return "the entry " + path + " cannot be extracted under its name: " + why;
  };
  // The name with a NUL byte is built with its length of 3, or it would end after the "a"; the
  // message prints that byte as \x00. Paths in messages run from the disc root, as in "media/AUX".
  // The contents of $SystemUpdate may hold names that are refused elsewhere, because nothing of
  // that folder is extracted.
  const Case cases[] = {
      {{DiscFile("keep", {1}), DiscFile(std::string("a\0b", 3), {2})},
       refused("a\\x00b", "its name holds the control byte 0x00")},
      {{DiscFile("a/b", {1})}, refused("a/b", "its name holds \"/\", which a file name cannot")},
      {{DiscFile("a\\b", {1})}, refused("a\\b", "its name holds \"\\\", which a file name cannot")},
      {{DiscFile("a:b", {1})}, refused("a:b", "its name holds \":\", which a file name cannot")},
      {{DiscFolder("..", {DiscFile("up", {1})})}, refused("..", "its name \"..\" stands for a folder")},
      {{DiscFile(".", {1})}, refused(".", "its name \".\" stands for a folder")},
      {{DiscFolder("media", {DiscFile("AUX", {1})})}, refused("media/AUX", "its name opens the device AUX on Windows")},
      {{DiscFolder("nul", {DiscFile("inside", {1})})}, refused("nul", "its name opens the device nul on Windows")},
      {{DiscFile("default.xex.", {1})}, refused("default.xex.", "its name ends in a dot, which Windows drops")},
      {{DiscFile("trailing ", {1})}, refused("trailing ", "its name ends in a space, which Windows drops")},
      // Never extracted: passed over, as before.
      {{DiscFolder("$SystemUpdate", {DiscFile("a:b", {1}), DiscFile("CON", {2})}), DiscFile("default.xex", {3})}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadError(test::SingleXdvdfsImage(c.root)), c.error) << c.error;
  }
}

// On a file system that ignores case, one of two such names would overwrite
// the other.
TEST(DiscFileTable, RefusesTwoEntriesOfAFolderThatDifferOnlyInCase) {
  struct Case {
    const char* what;
    std::vector<XdvdfsNode> root;
    std::string error;
  };
  // Names on the disc are Latin-1 but messages are UTF-8, so the byte C9 of a name appears as C3
  // 89 in the error. Two identical names get a message of their own. The comparison covers one
  // folder at a time: a/x and b/X do not clash.
  const Case cases[] = {
      {"files",
       {DiscFile("Common.fx", {1}), DiscFile("common.FX", {2})},
       "the entries Common.fx and common.FX differ only in letter case, and a file system that ignores case keeps "
       "one of them"},
      {"folders",
       {DiscFolder("Shader", {DiscFile("a", {1})}), DiscFolder("shader", {DiscFile("b", {2})})},
       "the entries Shader and shader differ only in letter case, and a file system that ignores case keeps one of "
       "them"},
      {"inside a folder",
       {DiscFolder("Shader", {DiscFile("x.dxsl", {1}), DiscFile("X.DXSL", {2})})},
       "the entries Shader/x.dxsl and Shader/X.DXSL differ only in letter case, and a file system that ignores case "
       "keeps one of them"},
      {"Latin-1 letters",
       {DiscFile("\xC9t\xE9", {1}), DiscFile("\xE9t\xE9", {2})},
       "the entries \xC3\x89t\xC3\xA9 and \xC3\xA9t\xC3\xA9 differ only in letter case, and a file system that "
       "ignores case keeps one of them"},
      {"the same name twice",
       {DiscFile("default.xex", {1}), DiscFile("default.xex", {2})},
       "the image lists default.xex twice"},
      {"one name in two folders", {DiscFolder("a", {DiscFile("x", {1})}), DiscFolder("b", {DiscFile("X", {2})})}, ""},
      {"the update folder is never written",
       {DiscFolder("$SystemUpdate", {DiscFile("s", {1})}), DiscFolder("$systemupdate", {DiscFile("t", {2})})},
       ""},
      {"the multiplication sign is no letter", {DiscFile("a\xD7", {1}), DiscFile("a\xF7", {2})}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadError(test::SingleXdvdfsImage(c.root)), c.error) << c.what;
  }
  // Capital Latin-1 letters lie 0x20 below their small forms: C0 becomes E0 and DE becomes FE. D7,
  // the multiplication sign, sits among them and must stay, or it would turn into F7, the division
  // sign.
  EXPECT_EQ(FoldDiscNameCase("Common.FX\xC0\xDE\xD7"), "common.fx\xE0\xFE\xD7");
}

// A file whose extent names the file system's own bytes would be extracted
// as those bytes.
TEST(DiscFileTable, RefusesAFileOverTheImagesOwnStructures) {
  struct Case {
    const char* what;
    std::function<std::uint32_t(const test::XdvdfsPartition&)> sector;  // where default.xex is moved
    std::string error;
  };
  const std::vector<XdvdfsNode> root = {DiscFolder("media", {DiscFile("a.bin", {1})}),
                                        DiscFile("default.xex", test::DiscBytes(3000, 1))};
  // Gives the place in partition.bytes of a record in the root table: index 0 is "media", index 1
  // is "default.xex". The list repeats the names of `root` without the contents, since a record's
  // place does not depend on them.
  const auto entry = [](const test::XdvdfsPartition& partition, std::size_t index) {
    return partition.SectorOffset(partition.root_sector) +
           test::XdvdfsPartition::EntryOffsets({DiscFolder("media", {}), DiscFile("default.xex")})[index];
  };
  const auto sector_of = [&entry](const test::XdvdfsPartition& partition, std::size_t index) {
    std::uint32_t sector = 0;
    // Bytes 4 to 7 of a record hold the start sector, lowest byte first, so 21 01 00 00 reads as
    // 0x121.
    for (int i = 0; i < 4; ++i) sector |= std::uint32_t{partition.bytes[entry(partition, index) + 4 + i]} << (8 * i);
    return sector;
  };
  // Sector 30 is chosen so that the file also ends early: its 3000 bytes need two sectors of 2048,
  // 30 and 31, and stop short of the descriptor. The first case writes the file's own sector back,
  // which shows that patching a record does no harm by itself.
  const Case cases[] = {
      {"where it was", [&](const test::XdvdfsPartition& p) { return sector_of(p, 1); }, ""},
      {"sector 0", [](const test::XdvdfsPartition&) { return 0u; },
       "the file default.xex lies on the first sectors of the volume"},
      {"ending inside the reserved sectors", [](const test::XdvdfsPartition&) { return 30u; },
       "the file default.xex lies on the first sectors of the volume"},
      {"the volume descriptor", [](const test::XdvdfsPartition&) { return test::kXdvdfsDescriptorSector; },
       "the file default.xex lies on the volume descriptor"},
      {"the root table", [](const test::XdvdfsPartition& p) { return p.root_sector; },
       "the file default.xex lies on the directory table of the disc root"},
      {"a folder's table", [&](const test::XdvdfsPartition& p) { return sector_of(p, 0); },
       "the file default.xex lies on the directory table of media"},
  };
  for (const Case& c : cases) {
    test::XdvdfsPartition partition = test::BuildXdvdfsPartition(root);
    // Only the record changes; the file's data stays where it was, so the reader sees a file that
    // claims bytes belonging to something else.
    test::PutLe32(partition.bytes, entry(partition, 1) + 4, c.sector(partition));
    test::XdvdfsImage image;
    image.AddPartition(0, std::move(partition));
    std::vector<DiscEntry> entries;
    std::vector<DiscStructure> structures;
    std::string error;
    // Reading the table must still succeed here. The clash is found later, by CheckDiscExtents,
    // from the structures this call collects.
    ASSERT_TRUE(ReadDiscFileTable(image.Reader(), 0, entries, error, &structures)) << c.what << ": " << error;
    // The four are the first sectors, the volume descriptor, the root table and the table of
    // "media", one for each kind of message above.
    EXPECT_EQ(structures.size(), 4u) << c.what;
    error.clear();
    EXPECT_EQ(CheckDiscExtents(entries, image.size(), error, structures), c.error.empty()) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
  }
}

TEST(DiscFileTable, EndsOnALoopAndTakesEachEntryOnce) {
  test::XdvdfsPartition partition = test::BuildXdvdfsPartition({DiscFile("first", {1}), DiscFile("second", {2})});
  // The last entry's left subtree points back to the root entry.
  const std::size_t second = partition.SectorOffset(partition.root_sector) +
                             test::XdvdfsPartition::EntryOffsets({DiscFile("first")})[1];
  // The offsets were asked for a list that holds only "first", so index 1 is the place just after
  // it, where the record of "second" begins. The left subtree is the first two bytes of a record.
  test::PutLe16(partition.bytes, second, 0);
  test::XdvdfsImage image;
  image.AddPartition(0, std::move(partition));
  std::vector<DiscEntry> entries;
  std::string error;
  ASSERT_TRUE(ReadDiscFileTable(image.Reader(), 0, entries, error)) << error;
  // The walk meets "first" a second time through the loop; it must neither go round for ever nor
  // list that file twice.
  EXPECT_EQ(Paths(entries), (std::vector<std::string>{"first", "second"}));
}

TEST(DiscFileTable, RefusesATableThatCannotBeReadWhole) {
  struct Case {
    const char* what;
    // Changes a partition that was just built from `root`, so the cases cannot affect one another.
    std::function<void(test::XdvdfsPartition&)> damage;
    std::string error;
  };
  const std::vector<XdvdfsNode> root = {DiscFolder("media", {DiscFile("a.bin", {1}), DiscFile("b.bin", {2})}),
                                        DiscFile("default.xex", {3})};
  // The root table's entries: "media" first, "default.xex" second.
  const auto entry = [](const test::XdvdfsPartition& partition, std::size_t index) {
    return partition.SectorOffset(partition.root_sector) +
           test::XdvdfsPartition::EntryOffsets({DiscFolder("media", {}), DiscFile("default.xex")})[index];
  };
  // Finds the table of "media" by following the start sector in its root record, so the test does
  // not rely on where the builder puts folders.
  const auto media_table = [&](const test::XdvdfsPartition& partition) {
    std::uint32_t sector = 0;
    for (int i = 0; i < 4; ++i) sector |= std::uint32_t{partition.bytes[entry(partition, 0) + 4 + i]} << (8 * i);
    return partition.SectorOffset(sector);
  };
  // The offsets used are those of a directory record: 0 and 2 for the left and right subtrees, 4
  // for the start sector, 8 for the size and 13 for the length of the name. Subtrees count in
  // units of four bytes, so 0x3000 points 49,152 bytes into the table, far past the end of a root
  // table with two entries.
  const Case cases[] = {
      {"a name length past the table",
       [&](test::XdvdfsPartition& p) { p.bytes[entry(p, 1) + 13] = 200; },
       "a name in the directory table of the disc root runs past its end"},
      {"a name length past a folder's table",
       [&](test::XdvdfsPartition& p) {
         // Index 1 after "a.bin" is the record of "b.bin", the last one in the table of "media".
         p.bytes[media_table(p) + test::XdvdfsPartition::EntryOffsets({DiscFile("a.bin")})[1] + 13] = 255;
       },
       "a name in the directory table of media runs past its end"},
      {"a subtree past the table", [&](test::XdvdfsPartition& p) { test::PutLe16(p.bytes, entry(p, 0) + 2, 0x3000); },
       "an entry of the directory table of the disc root lies past its end"},
      {"a folder pointing back at the root table",
       [&](test::XdvdfsPartition& p) {
         test::PutLe32(p.bytes, entry(p, 0) + 4, p.root_sector);
         // The size is copied along with the sector, so the table that "media" points at is whole
         // and the repeat is the only thing wrong with it.
         test::PutLe32(p.bytes, entry(p, 0) + 8, p.root_size);
       },
       "the folder media points back at a directory table already read"},
      {"a folder table at sector 0", [&](test::XdvdfsPartition& p) { test::PutLe32(p.bytes, entry(p, 0) + 4, 0); },
       "the directory table of media lies in sector 0"},
      {"a root table of one byte",
       [](test::XdvdfsPartition& p) {
         p.root_size = 1;
         // root_size is a field of the builder; the reader sees the new value only once the
         // descriptor has been written into the bytes again.
         p.WriteDescriptor();
       },
       "an entry of the directory table of the disc root lies past its end"},
  };
  for (const Case& c : cases) {
    test::XdvdfsPartition partition = test::BuildXdvdfsPartition(root);
    c.damage(partition);
    test::XdvdfsImage image;
    image.AddPartition(0, std::move(partition));
    std::vector<DiscEntry> entries;
    std::string error;
    EXPECT_FALSE(ReadDiscFileTable(image.Reader(), 0, entries, error)) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
  }
}

TEST(DiscFileTable, RefusesFilesThatShareBytesOrClaimMoreThanTheImage) {
  const auto file = [](std::string path, std::uint64_t offset, std::uint32_t size) {
    // The last member marks a folder, so what this makes is always a file.
    return DiscEntry{std::move(path), offset, size, false};
  };
  struct Case {
    const char* what;
    std::vector<DiscEntry> entries;
    std::string error;  // empty: accepted
  };
  // An extent ends before offset + size, so a file of 2048 bytes at 0 only touches one that starts
  // at 2048, while 2049 bytes share one with it. Folders and empty files take part in no clash.
  // The claimed total, 6000 + 4,294,967,295 = 4,294,973,295, no longer fits in 32 bits and has to
  // be added up in 64.
  const Case cases[] = {
      {"side by side", {file("a", 0, 2048), file("b", 2048, 10), DiscEntry{"d", 2048, 4096, true}}, ""},
      {"empty files share an offset", {file("a", 4096, 0), file("b", 4096, 0), file("c", 4096, 1)}, ""},
      {"one byte shared",
       {file("a", 0, 2049), file("b", 2048, 10)},
       "the files a and b claim the same bytes of the image"},
      {"the same extent",
       {file("a", 2048, 100), file("b", 2048, 100)},
       "the files a and b claim the same bytes of the image"},
      {"one inside a larger one",
       {file("a", 0, 9000), file("b", 2048, 10), file("c", 9000, 1)},
       "the files a and b claim the same bytes of the image"},
      {"more than the image",
       {file("a", 0, 6000), file("b", 6144, 0xFFFFFFFFu)},
       "its files claim 4294973295 bytes, more than its 10000"},
      // Its extent reaches the next file, but its end is what is wrong.
      {"running past the image's end",
       {file("a", 2048, 0xFFFFFFFFu), file("b", 6144, 10)},
       "the disc image ends inside a"},
  };
  for (const Case& c : cases) {
    std::string error;
    // 10000 is the size of the image. No structures are passed, so only the files are held against
    // each other and against that size.
    EXPECT_EQ(CheckDiscExtents(c.entries, 10000, error), c.error.empty()) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
  }
}

TEST(DiscFileTable, RefusesHostileTables) {
  struct Case {
    const char* what;
    std::uint32_t root_size;
    bool cut_image;
    std::string error;
  };
  // 0x3FFFD is one byte above the largest size accepted, which the next test uses. The second size
  // is allowed, but the image is cut before the table ends.
  const Case cases[] = {
      {"root above the limit", 0x3FFFD, false, "directory table of the disc root is implausibly large"},
      {"root past the image end", 4096, true, "the image ends inside a directory table"},
  };
  for (const Case& c : cases) {
    test::XdvdfsPartition partition = test::BuildXdvdfsPartition({DiscFile("default.xex", {1})});
    partition.root_size = c.root_size;
    partition.WriteDescriptor();
    // Keeps 100 bytes of the root table although the descriptor promises 4096, so the read has to
    // run into the end of the image.
    if (c.cut_image) partition.bytes.resize(partition.SectorOffset(partition.root_sector) + 100);
    test::XdvdfsImage image;
    image.AddPartition(0, std::move(partition));
    std::vector<DiscEntry> entries;
    std::string error;
    EXPECT_FALSE(ReadDiscFileTable(image.Reader(), 0, entries, error)) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
  }
}

TEST(DiscFileTable, AcceptsATableOfExactlyTheLimit) {
  test::XdvdfsPartition partition = test::BuildXdvdfsPartition({DiscFile("default.xex", {1})});
  // 0x3FFFC is 0xFFFF times 4, the furthest place that a 16-bit subtree offset in units of four
  // bytes can name.
  partition.root_size = 0x3FFFC;
  partition.WriteDescriptor();
  // Fills the image up to the end of the table, rounded up to 0x40000, which is 128 whole sectors.
  // Without it this size would be refused because the image ends too early, not because of the
  // limit.
  partition.bytes.resize(partition.SectorOffset(partition.root_sector) + 0x40000, 0);
  test::XdvdfsImage image;
  image.AddPartition(0, std::move(partition));
  std::vector<DiscEntry> entries;
  std::string error;
  ASSERT_TRUE(ReadDiscFileTable(image.Reader(), 0, entries, error)) << error;
  EXPECT_EQ(Paths(entries), (std::vector<std::string>{"default.xex"}));
}

// Built by appending: GCC 12 warns falsely about "x" + std::string.
std::string Numbered(char prefix, std::size_t number) {
  std::string name(1, prefix);
  name += std::to_string(number);
  return name;
}

// `entries` records in all: folders of up to 12,000 empty files each.
test::XdvdfsImage ImageWithEntries(std::size_t entries) {
  std::vector<XdvdfsNode> root;
  std::size_t left = entries;
  while (left > 0) {
    // One record is set aside for the folder itself, so `left` cannot fall below zero; with one
    // record left the folder stays empty. The cap keeps a folder's table within the size limit: a
    // record is 14 bytes plus the name, so "f11999" takes 20, and 12,000 of those come to about
    // 240,000 bytes against 262,140.
    const std::size_t files = std::min<std::size_t>(left - 1, 12000);
    XdvdfsNode folder = DiscFolder(Numbered('d', root.size()), {});
    for (std::size_t i = 0; i < files; ++i) folder.children.push_back(DiscFile(Numbered('f', i)));
    root.push_back(std::move(folder));
    left -= files + 1;
  }
  return test::SingleXdvdfsImage(root);
}

TEST(DiscFileTable, AcceptsTwoHundredThousandEntriesAndNoMore) {
  std::vector<DiscEntry> entries;
  std::string error;
  // The image is a temporary that lives until the end of the whole expression, so its reader stays
  // usable during the call.
  ASSERT_TRUE(ReadDiscFileTable(ImageWithEntries(200000).Reader(), 0, entries, error)) << error;
  EXPECT_EQ(entries.size(), 200000u);
  // One record more tips it over. The limit counts folders as well, although the message speaks of
  // files.
  EXPECT_FALSE(ReadDiscFileTable(ImageWithEntries(200001).Reader(), 0, entries, error));
  EXPECT_EQ(error, "the image lists more than 200000 files");
}

TEST(DiscFileTable, ReadsTheDescriptorOnlyWhenBothMagicsAndARootSectorAreThere) {
  struct Case {
    const char* what;
    std::size_t patch_at;  // in the descriptor sector
    std::uint32_t value;
    bool valid;
  };
  // The magic is 20 bytes long and stands at both ends of the 2048-byte sector, at 0 and at 0x7EC;
  // the root sector follows the first one at 0x14. The intact case writes to 0x100, away from all
  // three, so the other refusals come from the place that was patched.
  const Case cases[] = {
      {"intact", 0x100, 0, true},
      {"head magic", 0x000, 0x4E524F43, false},
      {"tail magic", 0x7EC, 0x4E524F43, false},
      {"root sector 0", 0x014, 0, false},
  };
  for (const Case& c : cases) {
    test::XdvdfsPartition partition = test::BuildXdvdfsPartition({DiscFile("default.xex", {1})});
    test::PutLe32(partition.bytes, partition.SectorOffset(test::kXdvdfsDescriptorSector) + c.patch_at, c.value);
    test::XdvdfsImage image;
    image.AddPartition(0, std::move(partition));
    DiscVolumeDescriptor descriptor;
    EXPECT_EQ(ReadDiscVolumeDescriptor(image.Reader(), 0, descriptor), c.valid) << c.what;
    std::vector<DiscEntry> entries;
    std::string error;
    // The file table is read through the same descriptor, so it must be refused in just the cases
    // in which the descriptor is.
    EXPECT_EQ(ReadDiscFileTable(image.Reader(), 0, entries, error), c.valid) << c.what;
    if (!c.valid) {
      EXPECT_EQ(error, "no XDVDFS volume descriptor") << c.what;
    }
  }
}

}  // namespace
}  // namespace qel
