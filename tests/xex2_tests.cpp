/*
 * Checks the XEX2 writer and reader against each other: BuildXex2 turns a description into bytes,
 * and ParseXex2 and ReadXex2TitleId must recover the same values or refuse. Most tests start from
 * SampleDescription, change the description before building or patch the built bytes afterwards,
 * then compare the fields or the exact error text. SlotOf and SetU32 do the patching by file
 * offset. ParseExact passes the bytes on in a buffer of their exact length. Title id cases that
 * the writer would not produce are laid out by hand in RawTitleHeader, and the last test damages a
 * valid image at random.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "guest_records.h"
#include "kuv/byte_order.h"
#include "kuv/xex/xex2.h"

namespace kuv::xex {
namespace {

using qel::demo::BigEndianWriter;

Xex2Description SampleDescription() {
  Xex2Description description;
  description.module_flags = kXex2ModuleFlagTitle;
  description.image_base = 0x82000000;
  description.entry_point = 0x8243A0D8;
  description.execution_info = {.media_id = 0x11223344,
                                .version = 0x20000,
                                .base_version = 0x10000,
                                .title_id = 0x51450001,
                                .platform = 2,
                                .executable_type = 3,
                                .disc_number = 1,
                                .disc_count = 2,
                                .savegame_id = 0xCAFEF00D};
  description.image_size = 0x5A0000;
  // The bytes step by 7 modulo 256 (0, 7, 14, ...), so neighbours differ and a base file read from
  // a shifted offset fails the comparison. An all-equal fill would hide that.
  for (int i = 0; i < 300; ++i) description.base_file.push_back(static_cast<std::uint8_t>(i * 7));
  return description;
}

// Offset of the table slot of the first header with `key`.
std::size_t SlotOf(const std::vector<std::uint8_t>& file, std::uint32_t key) {
  // The count word sits at 0x14 and the table starts at 0x18 with 8 bytes per slot, key first and
  // value second. Slot 2, for example, is at 0x18 + 2 * 8 = 0x28 and its value at 0x2C. The count
  // is taken as it stands, so look slots up before patching it.
  const std::uint32_t count = LoadBE32(file.data() + 0x14);
  for (std::size_t i = 0; i < count; ++i) {
    if (LoadBE32(file.data() + 0x18 + i * 8) == key) return 0x18 + i * 8;
  }
  // ADD_FAILURE marks the test as failed but does not stop it, so a caller goes on with offset 0
  // and would then patch the start of the file.
  ADD_FAILURE() << "no header " << std::hex << key;
  return 0;
}

// There is no bounds check: the caller must make sure that offset + 4 lies within the file.
void SetU32(std::vector<std::uint8_t>& file, std::size_t offset, std::uint32_t value) {
  StoreBE32(file.data() + offset, value);
}

// The parser sees exactly `bytes` in an allocation of that size, so that
// AddressSanitizer catches any read past the span.
Xex2ParseResult ParseExact(const std::vector<std::uint8_t>& bytes) {
  // A vector shrunk by resize keeps its larger buffer, so handing it over directly could hide an
  // overrun. For empty input, new[0] still gives a valid pointer, and the span has length zero.
  std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[bytes.size()]);
  std::copy(bytes.begin(), bytes.end(), exact.get());
  return ParseXex2(std::span<const std::uint8_t>(exact.get(), bytes.size()));
}

TEST(Xex2Test, WrittenImageParsesBackToItsDescription) {
  struct Case {
    const char* name;
    std::uint32_t alignment;
    std::vector<Xex2OptionalHeader> extra_headers;
    bool empty_base_file;
  };
  const Case cases[] = {
      {"page aligned", 0x1000, {}, false},
      {"packed", 8, {}, false},
      {"extra inline headers", 0x100, {{0x00020200, 0x40000}, {0x00030000, 7}}, false},
      {"no base file", 8, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Xex2Description description = SampleDescription();
    description.header_alignment = c.alignment;
    description.extra_headers = c.extra_headers;
    // Without a base file its offset equals the file size, so the parser has to accept an offset
    // exactly at the end while it refuses one byte more.
    if (c.empty_base_file) description.base_file.clear();
    const std::vector<std::uint8_t> file = BuildXex2(description);

    const Xex2ParseResult result = ParseExact(file);
    ASSERT_TRUE(result.ok()) << result.error;
    const Xex2Image& image = *result.image;
    EXPECT_EQ(image.module_flags, description.module_flags);
    EXPECT_EQ(image.image_base, description.image_base);
    EXPECT_EQ(image.entry_point, description.entry_point);
    EXPECT_EQ(image.execution_info, description.execution_info);
    EXPECT_EQ(image.title_id(), 0x51450001u);
    EXPECT_EQ(image.file_format, Xex2FileFormat{});
    // The writer adds four headers of its own: entry point, image base, execution info and file
    // format info. Two extras therefore give a count of 6.
    EXPECT_EQ(image.header_count, 4 + c.extra_headers.size());
    EXPECT_EQ(image.image_size, 0x5A0000u);
    EXPECT_EQ(image.base_file_offset % c.alignment, 0u);
    // The base file is the last part of the image, so offset plus size must land exactly on the
    // end of the file, with no trailing bytes.
    EXPECT_EQ(image.base_file_offset + image.base_file.size(), file.size());
    EXPECT_EQ(image.base_file, description.base_file);
    EXPECT_EQ(ReadXex2TitleId(file), 0x51450001u);
  }
}

TEST(Xex2Test, ImageSizeDefaultsToTheBaseFile) {
  Xex2Description description = SampleDescription();
  // Zero asks the writer to use the base file size, here 300, instead of an explicit image size.
  description.image_size = 0;
  const Xex2ParseResult result = ParseXex2(BuildXex2(description));
  ASSERT_TRUE(result.ok()) << result.error;
  EXPECT_EQ(result.image->image_size, description.base_file.size());
}

TEST(Xex2Test, RefusesMalformedImagesWithTheirReason) {
  using Mutation = std::function<void(std::vector<std::uint8_t>&)>;
  struct Case {
    const char* name;
    Mutation mutate;
    std::string error;
  };
  // The returned mutation ignores the bytes it is given and replaces them with a newly built
  // image. It captures by value because the two parameters are gone by the time the mutation runs.
  const auto built_with = [](std::uint16_t encryption, std::uint16_t compression) {
    return [=](std::vector<std::uint8_t>& file) {
      Xex2Description description = SampleDescription();
      description.file_format = {encryption, compression};
      file = BuildXex2(description);
    };
  };
  // Yields the second word of the slot, which for this key is the file offset of its data.
  // Patching there changes the data itself, while patching SlotOf + 4 changes where the header
  // points.
  const auto data_offset = [](std::vector<std::uint8_t>& file, std::uint32_t key) {
    return LoadBE32(file.data() + SlotOf(file, key) + 4);
  };
  // The values sit just beyond one check while passing those before it. A count of 200 is under
  // the limit of 256, but its table ends at 0x18 + 200 * 8 = 0x658, past the 0x400 bytes kept. The
  // execution info takes 24 bytes, so an offset of size - 23 overruns by one. Offset 0xFFFFFFF0
  // plus 24 would wrap to 8 in 32 bits and look valid. With key 0x00010102 the entry point value
  // 0x8243A0D8 is taken as a file offset, far past the end.
  const Case cases[] = {
      {"empty", [](auto& f) { f.clear(); }, "not an XEX2 image"},
      {"shorter than the header", [](auto& f) { f.resize(0x17); }, "not an XEX2 image"},
      {"other magic", [](auto& f) { f[3] = '1'; }, "not an XEX2 image"},
      {"too many headers", [](auto& f) { SetU32(f, 0x14, 300); }, "XEX2 header count 300 exceeds 256"},
      {"header count of all ones", [](auto& f) { SetU32(f, 0x14, 0xFFFFFFFF); },
       "XEX2 header count 4294967295 exceeds 256"},
      {"header table past the end", [](auto& f) { SetU32(f, 0x14, 200), f.resize(0x400); },
       "XEX2 header table runs past the end of the file"},
      {"base file inside the header table", [](auto& f) { SetU32(f, 0x08, 0x20); },
       "XEX2 base file offset is outside the file"},
      {"base file past the end", [](auto& f) { SetU32(f, 0x08, static_cast<std::uint32_t>(f.size() + 1)); },
       "XEX2 base file offset is outside the file"},
      {"execution info past the end",
       [&](auto& f) { SetU32(f, SlotOf(f, kXex2KeyExecutionInfo) + 4, static_cast<std::uint32_t>(f.size() - 23)); },
       "XEX2 header points past the end of the file"},
      {"execution info offset that wraps", [](auto& f) { SetU32(f, SlotOf(f, kXex2KeyExecutionInfo) + 4, 0xFFFFFFF0); },
       "XEX2 header points past the end of the file"},
      {"file format info offset that wraps",
       [](auto& f) { SetU32(f, SlotOf(f, kXex2KeyFileFormatInfo) + 4, 0xFFFFFFFE); },
       "XEX2 header points past the end of the file"},
      {"file format info larger than the file",
       [&](auto& f) { SetU32(f, data_offset(f, kXex2KeyFileFormatInfo), 0xFFFFFFFF); },
       "XEX2 header points past the end of the file"},
      {"file format info too small", [&](auto& f) { SetU32(f, data_offset(f, kXex2KeyFileFormatInfo), 4); },
       "XEX2 file format info is malformed"},
      {"security info past the end", [](auto& f) { SetU32(f, 0x10, 0xFFFFFFFC); },
       "XEX2 security info points past the end of the file"},
      {"security info cut by the end", [](auto& f) { SetU32(f, 0x10, static_cast<std::uint32_t>(f.size() - 0x100)); },
       "XEX2 security info points past the end of the file"},
      {"a header whose data lies past the end", [](auto& f) { SetU32(f, SlotOf(f, kXex2KeyEntryPoint), 0x00010102); },
       "XEX2 header points past the end of the file"},
      {"file format blocks that do not fill whole blocks",
       [&](auto& f) { SetU32(f, data_offset(f, kXex2KeyFileFormatInfo), 12); }, "XEX2 file format info is malformed"},
      {"no entry point", [](auto& f) { SetU32(f, SlotOf(f, kXex2KeyEntryPoint), 0x00018100); },
       "XEX2 image has no entry point"},
      {"no image base", [](auto& f) { SetU32(f, SlotOf(f, kXex2KeyImageBaseAddress), 0x00018101); },
       "XEX2 image has no image base"},
      {"no execution info", [](auto& f) { SetU32(f, SlotOf(f, kXex2KeyExecutionInfo), 0x00040106); },
       "XEX2 image has no execution info"},
      {"encrypted", built_with(kXex2EncryptionNormal, kXex2CompressionNone), "XEX2 base file is encrypted"},
      {"basic compression", built_with(kXex2EncryptionNone, kXex2CompressionBasic), "XEX2 base file is compressed"},
      {"normal compression", built_with(kXex2EncryptionNone, kXex2CompressionNormal), "XEX2 base file is compressed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a freshly built image, so one mutation cannot leak into the next.
    std::vector<std::uint8_t> file = BuildXex2(SampleDescription());
    c.mutate(file);
    const Xex2ParseResult result = ParseExact(file);
    EXPECT_FALSE(result.ok());
    // A refusal must leave no partly filled image behind, which the ok() check alone would not
    // show.
    EXPECT_FALSE(result.image.has_value());
    EXPECT_EQ(result.error, c.error);
  }
}

TEST(Xex2Test, AnImageCutShortIsRefused) {
  Xex2Description description = SampleDescription();
  // The base file has to be large: with 0x1000 bytes of headers the whole is 44096 bytes, and even
  // a quarter, 11024, reaches past the headers. With the usual 300 bytes a quarter would end
  // inside them and hit a different check.
  description.base_file.assign(40000, 0x5A);
  const std::vector<std::uint8_t> whole = BuildXex2(description);
  ASSERT_TRUE(ParseExact(whole).ok());
  struct Case {
    const char* what;
    std::size_t size;
    std::string error;
  };
  // The held count is what remains after the headers: for the half, 22048 - 4096 = 17952. The
  // 40000 is the base file length, not the description's image_size of 0x5A0000.
  const auto cut_short = [](std::size_t held) {
    return "XEX2 image data runs past the end of the file: its headers name 40000 bytes, the file holds " +
           std::to_string(held) + " (the file is cut short)";
  };
  const Case cases[] = {
      {"a quarter", whole.size() / 4, cut_short(whole.size() / 4 - 0x1000)},
      {"a half", whole.size() / 2, cut_short(whole.size() / 2 - 0x1000)},
      {"three quarters", whole.size() * 3 / 4, cut_short(whole.size() * 3 / 4 - 0x1000)},
      {"one byte short", whole.size() - 1, cut_short(39999)},
      {"inside the headers", 0x100, "XEX2 base file offset is outside the file"},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(c.size));
    const Xex2ParseResult result = ParseExact(cut);
    EXPECT_FALSE(result.ok()) << c.what;
    EXPECT_EQ(result.error, c.error) << c.what;
  }
}

TEST(Xex2Test, FirstHeaderOfAKeyCounts) {
  Xex2Description description = SampleDescription();
  // The extra header goes in under a harmless key because BuildXex2 throws when a standard key is
  // among the extras. The key is rewritten in the finished bytes.
  description.extra_headers = {{0x00018100, 0x82111110}};
  std::vector<std::uint8_t> file = BuildXex2(description);
  SetU32(file, SlotOf(file, 0x00018100), kXex2KeyEntryPoint);
  const Xex2ParseResult result = ParseXex2(file);
  ASSERT_TRUE(result.ok()) << result.error;
  // The image now has two entry point headers, and the value expected is that of the former extra,
  // not 0x8243A0D8. The case thus relies on the writer placing the extra ahead of its own entry
  // point.
  EXPECT_EQ(result.image->entry_point, 0x82111110u);
}

TEST(Xex2Test, WriterRefusesWhatItCannotWrite) {
  struct Case {
    const char* name;
    std::function<void(Xex2Description&)> change;
  };
  // The two alignments fail for different reasons: 24 is a multiple of 8 but no power of two,
  // while 4 is a power of two but too small.
  const Case cases[] = {
      {"header with data at an offset",
       [](auto& d) {
         // An extra header carries just a key and one 32-bit value, so there is nowhere to supply
         // the data that this key would point at.
         d.extra_headers = {{0x00020104, 0}};
       }},
      {"standard key among the extras",
       [](auto& d) {
         d.extra_headers = {{kXex2KeyEntryPoint, 0}};
       }},
      {"257 headers",
       [](auto& d) {
         // 253 extras and the writer's four headers make 257, one over the limit.
         d.extra_headers.assign(253, {0x00018000, 0});
       }},
      {"alignment not a power of two", [](auto& d) { d.header_alignment = 24; }},
      {"alignment below 8", [](auto& d) { d.header_alignment = 4; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Xex2Description description = SampleDescription();
    c.change(description);
    EXPECT_THROW(BuildXex2(description), std::invalid_argument);
  }
  // The other side of the limit: 252 + 4 = 256 headers must be written and parsed. The extras all
  // share one key, so repeated keys are no reason to refuse.
  Xex2Description most = SampleDescription();
  most.extra_headers.assign(252, {0x00018000, 0});
  const Xex2ParseResult result = ParseXex2(BuildXex2(most));
  ASSERT_TRUE(result.ok()) << result.error;
  EXPECT_EQ(result.image->header_count, 256u);
}

// A hand-made header: `count` headers, the execution-info key at index
// `execution_index` pointing at `info_offset`, where the title id is put
// when it fits the file of `file_size` bytes.
std::vector<std::uint8_t> RawTitleHeader(std::uint32_t count, std::uint32_t execution_index, std::uint32_t info_offset,
                                         std::size_t file_size) {
  BigEndianWriter out;
  // Six words fill the 0x18 bytes before the table, with the count last, at 0x14.
  out.U32(kXex2Magic).U32(0).U32(0).U32(0).U32(0).U32(count);
  // Slots stop where the file ends, whatever the count claims: a 0x60-byte file holds (0x60 -
  // 0x18) / 8 = 9 of them. The size_t arithmetic keeps a count of 0xFFFFFFFF from wrapping the
  // offset.
  for (std::uint32_t i = 0; i < count && 0x18 + std::size_t{i} * 8 + 8 <= file_size; ++i) {
    if (i == execution_index) {
      out.U32(kXex2KeyExecutionInfo).U32(info_offset);
    } else {
      out.U32(0x00018000 + i).U32(0);
    }
  }
  out.Seek(file_size);
  // Only the first 16 bytes of the info must fit, since the title id occupies bytes 12 to 15. The
  // id may overwrite a filler slot's value: with info_offset 0x40 it lands at 0x4C, in slot 6.
  if (std::size_t{info_offset} + 16 <= file_size) out.Seek(info_offset + 12).U32(0x51450001);
  out.Seek(file_size);
  return out.Take();
}

TEST(Xex2Test, TitleIdReadFollowsTheFirstRunRule) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    std::uint32_t expected;
  };
  const std::vector<std::uint8_t> written = BuildXex2(SampleDescription());
  std::vector<std::uint8_t> other_magic = written;
  other_magic[0] = 'Y';
  // Building with offset 0 puts a title id at 0x0C before the slot value at 0x1C is replaced. If
  // 0xFFFFFFFF + 12 wrapped to 0x0B, the read would give 0x00514500 instead of the expected 0.
  std::vector<std::uint8_t> offset_all_ones = RawTitleHeader(1, 0, 0, 0x100);
  SetU32(offset_all_ones, 0x1C, 0xFFFFFFFF);
  // Unlike ParseXex2, this reader accepts a count above 256 and just ignores the headers from
  // index 256 on. It also keeps to the first 4096 bytes: info at 4096 - 16 puts the id in bytes
  // 4092 to 4095, and one byte later it counts as absent. The 0x2000-byte files make sure that
  // this limit decides, not the file size. Absence in any form yields 0.
  const Case cases[] = {
      {"written image", written, 0x51450001},
      {"23 bytes", std::vector<std::uint8_t>(written.begin(), written.begin() + 23), 0},
      {"other magic", other_magic, 0},
      {"execution info as header 255", RawTitleHeader(300, 255, 0x900, 0x1000), 0x51450001},
      {"execution info as header 256", RawTitleHeader(300, 256, 0x900, 0x1000), 0},
      {"count larger than the bytes hold", RawTitleHeader(0xFFFFFFFF, 0, 0x40, 0x60), 0x51450001},
      {"title id ends at byte 4096", RawTitleHeader(1, 0, 4096 - 16, 0x2000), 0x51450001},
      {"title id beyond byte 4096", RawTitleHeader(1, 0, 4096 - 15, 0x2000), 0},
      {"title id beyond the file", RawTitleHeader(1, 0, 0x61, 0x70), 0},
      {"execution info offset of all ones", offset_all_ones, 0},
      {"no execution info", RawTitleHeader(8, 99, 0x80, 0x100), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[c.file.size()]);
    std::copy(c.file.begin(), c.file.end(), exact.get());
    EXPECT_EQ(ReadXex2TitleId(std::span<const std::uint8_t>(exact.get(), c.file.size())), c.expected);
  }
}

// Random damage to a valid image: every outcome is an image whose parts lie
// inside the file, or a refusal; never a read outside the span.
TEST(Xex2Test, SurvivesRandomCorruption) {
  Xex2Description description = SampleDescription();
  // The smallest alignment the writer takes keeps padding out of the header area, so random hits
  // land on real fields more often.
  description.header_alignment = 8;
  description.base_file.resize(64);
  const std::vector<std::uint8_t> valid = BuildXex2(description);
  const std::size_t header_end = ParseXex2(valid).image->base_file_offset;

  // The fixed seed makes a failure repeatable with the same standard library; the mapping done by
  // uniform_int_distribution may differ between libraries.
  std::mt19937 random(0x5145);
  // The bound is inclusive, so indexing needs size - 1 and pick(3) has four outcomes.
  const auto pick = [&random](std::size_t bound) {
    return std::uniform_int_distribution<std::size_t>(0, bound)(random);
  };
  int accepted = 0;
  for (int iteration = 0; iteration < 20000; ++iteration) {
    std::vector<std::uint8_t> file = valid;
    const int mutations = 1 + static_cast<int>(pick(3));
    // A truncation can leave no bytes, and size() - 1 would then wrap to a huge bound, so the loop
    // ends there.
    for (int m = 0; m < mutations && !file.empty(); ++m) {
      switch (pick(3)) {
        case 0:
          file[pick(std::min(file.size(), header_end) - 1)] = static_cast<std::uint8_t>(pick(255));
          break;
        case 1: {
          // Below four bytes there is no whole word to overwrite, and both size - 4 and the word
          // bound would wrap. The break leaves the switch, so this mutation does nothing.
          if (file.size() < 4) break;
          const std::uint32_t size = static_cast<std::uint32_t>(file.size());
          // Values around the file size probe off-by-one limits, and those near 2^32 probe sums
          // that wrap.
          const std::uint32_t values[] = {
              0,          1,          size - 4,   size,  size + 1,
              0xFFFFFFFF, 0x7FFFFFFF, 0xFFFFFFF0, 0x100, static_cast<std::uint32_t>(random())};
          // Picks a word-aligned offset in the header area. If 10 bytes are left, 10 / 4 - 1 = 1
          // allows offsets 0 and 4.
          const std::size_t word = pick(std::min(file.size(), header_end) / 4 - 1) * 4;
          SetU32(file, word, values[pick(std::size(values) - 1)]);
          break;
        }
        case 2:
          file.resize(pick(file.size()));
          break;
        default:
          file[pick(file.size() - 1)] ^= static_cast<std::uint8_t>(1u << pick(7));
          break;
      }
    }
    const Xex2ParseResult result = ParseExact(file);
    if (result.ok()) {
      ++accepted;
      EXPECT_LE(result.image->header_count, kXex2MaxHeaders);
      // Widening to size_t keeps a damaged offset from wrapping the sum into a match.
      EXPECT_EQ(std::size_t{result.image->base_file_offset} + result.image->base_file.size(), file.size());
    } else {
      EXPECT_FALSE(result.error.empty());
    }
    std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[file.size()]);
    std::copy(file.begin(), file.end(), exact.get());
    // The returned id is ignored, since damage may turn it into anything; the call matters for its
    // memory accesses.
    ReadXex2TitleId(std::span<const std::uint8_t>(exact.get(), file.size()));
  }
  // Damage outside the fields read leaves images that still parse.
  EXPECT_GT(accepted, 0);
  // At least one image must also have been refused, or the damage would not be reaching the
  // checked fields.
  EXPECT_LT(accepted, 20000);
}

}  // namespace
}  // namespace kuv::xex
