/*
 * Checks that a pipeline manifest survives writing and reading, that damaged files are refused
 * with an exact message, and that the writer stays inside the reader's limits. Fixture and
 * UncheckedRecords feed the real writer, while CraftedManifest supplies files assembled directly;
 * Parse and RejectionOf run the reader on either. An edit meant to get past the digest check must
 * be followed by Resign, otherwise the trailer mismatch hides the defect under test. The last two
 * tests also bound the hashing spent on checking pipeline keys.
 */
#include "native_graphics/backend/d3d12/native_pipeline_manifest.h"

#include "d3d12/native_pipeline_manifest_test_support.h"
#include "native_graphics/cache/native_cache_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace qel::native {
namespace {

using test::CraftedManifest;
using test::PutU32;
using test::PutU64;
using test::Resign;
using test::TestDescription;
using test::TestIdentity;

// Interns as the cache does, so equal bytecode shares one vector.
struct Interner {
  std::map<NativeDigest, NativeShaderBytes> blobs;
  NativeShaderBytes operator()(std::span<const std::uint8_t> bytes) {
    // A new digest gets a null slot from operator[], which is then filled; a repeated one returns
    // the vector already stored, so equal bytecode gives equal pointers.
    auto& slot = blobs[Sha256Digest(bytes)];
    if (!slot) slot = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
    return slot;
  }
};

// keys and descriptions run in parallel. Use Add to extend both, since Write pairs them by index
// and the reader checks a key against its description.
struct Fixture {
  std::vector<NativeD3D12PipelineDescription> descriptions;
  std::vector<NativePipelineKey> keys;
  std::vector<NativeSamplerTableRecords> tables;

  std::vector<std::uint8_t> Write(std::uint32_t generation = 39) const {
    std::vector<NativePipelineManifestRecord> records;
    for (std::size_t i = 0; i < descriptions.size(); ++i) {
      // The record points into this fixture, so it is good only while both vectors stay unchanged.
      // The value 30 + i gives each pipeline its own number to compare after reading.
      records.push_back({&keys[i], &descriptions[i], static_cast<std::uint32_t>(30 + i)});
    }
    return SerializeNativePipelineManifest(TestIdentity(), generation, records, tables);
  }
  void Add(NativeD3D12PipelineDescription description) {
    keys.push_back(ComputeNativeD3D12PipelineKey(description, TestIdentity().root_signature_digest));
    descriptions.push_back(std::move(description));
  }
};

NativePipelineManifestContents Parse(const std::vector<std::uint8_t>& file,
                                     const NativePipelineManifestIdentity& current = TestIdentity()) {
  Interner interner;
  // std::ref makes the reader call this interner rather than a copy with its own map. The vectors
  // it hands out outlive it through their shared pointers.
  return ParseNativePipelineManifest(file, current, std::ref(interner));
}

std::string RejectionOf(const std::vector<std::uint8_t>& file,
                        const NativePipelineManifestIdentity& current = TestIdentity()) {
  // Only a format error counts as a rejection; another exception type passes through and fails the
  // test.
  try {
    Parse(file, current);
  } catch (const NativeCacheFormatError& error) {
    return error.what();
  }
  return "accepted";
}

// One pipeline with an 8-byte name "POSITION", shaders of 24 and 32 bytes,
// one sampler table of one record: every field at a known offset.
struct Layout {
  // 8 bytes of magic, 4 of version, 32 of root digest, 16 of adapter words, 8 of driver version
  // and 4 of generation make 72.
  static constexpr std::size_t kShaderCount = 72;
  static constexpr std::size_t kFirstShaderLength = 80;
  // 96 is the 80 bytes before the first length plus two 8-byte shader lengths. With 24 and 32
  // bytes of shader code the pipeline count lands at 152.
  static constexpr std::size_t kPipelineCount = 96 + 24 + 32;
  static constexpr std::size_t kPipeline = kPipelineCount + 8;
  static constexpr std::size_t kKey = kPipeline;
  static constexpr std::size_t kVertexIndex = kPipeline + 32;
  static constexpr std::size_t kElementCount = kPipeline + 40;
  // 88 is where the state words start: 48 bytes through the element count, then 40 for the one
  // element (an 8-byte length, the 8-byte name and 24 bytes of numbers). Five state words, one
  // more word and the topology add 28.
  static constexpr std::size_t kRenderTargetCount = kPipeline + 88 + 28;
  static constexpr std::size_t kTableCount = kPipeline + 168;
  static constexpr std::size_t kRecordCount = kTableCount + 8;
  static constexpr std::size_t kFileBytes = kRecordCount + 8 + 52 + 32;
};

Fixture OnePipeline() {
  Fixture fixture;
  NativeD3D12PipelineDescription description = TestDescription(3);
  description.input_elements = {{"POSITION", 0, 6, 0, 0, 0, 0}};
  fixture.Add(std::move(description));
  NativeSamplerRecord record{};
  record[0] = 0x15;
  fixture.tables = {{record}};
  return fixture;
}

TEST(NativePipelineManifest, RoundTripsDescriptionsSamplerTablesAndIdentity) {
  Fixture fixture;
  fixture.Add(TestDescription(1));
  fixture.Add(TestDescription(2));
  NativeD3D12PipelineDescription shares_shaders = TestDescription(3);
  shares_shaders.vertex_shader = fixture.descriptions[0].vertex_shader;
  // The third pipeline uses the first one's vertex bytecode for both stages and so adds no shader
  // to the file: 2 + 2 + 0 = 4.
  shares_shaders.pixel_shader = fixture.descriptions[0].vertex_shader;
  fixture.Add(shares_shaders);
  NativeSamplerRecord record{};
  // This is the last byte of the 52-byte record, so a record cut short would show. The empty
  // second table checks that a table without records is kept.
  record[51] = 7;
  fixture.tables = {{record, record}, {}};

  const std::vector<std::uint8_t> file = fixture.Write();
  EXPECT_EQ(std::string(file.begin(), file.begin() + 8), "QELPSO01");
  // Four distinct bytecodes for three pipelines.
  NativeCacheReader shaders(std::span<const std::uint8_t>(file).subspan(Layout::kShaderCount, 8));
  EXPECT_EQ(shaders.ReadU64(), 4u);

  Interner interner;
  const NativePipelineManifestContents contents = ParseNativePipelineManifest(file, TestIdentity(), std::ref(interner));
  EXPECT_EQ(contents.generation, 39u);
  EXPECT_FALSE(contents.adapter_changed);
  ASSERT_EQ(contents.pipelines.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const NativePipelineManifestPipeline& pipeline = contents.pipelines[i];
    const NativeD3D12PipelineDescription& original = fixture.descriptions[i];
    EXPECT_EQ(pipeline.key, fixture.keys[i]);
    EXPECT_EQ(pipeline.last_used_generation, 30 + i);
    EXPECT_EQ(*pipeline.description.vertex_shader, *original.vertex_shader);
    EXPECT_EQ(*pipeline.description.pixel_shader, *original.pixel_shader);
    EXPECT_EQ(pipeline.description.input_elements, original.input_elements);
    EXPECT_EQ(pipeline.description.state_words, original.state_words);
    EXPECT_EQ(pipeline.description.render_target_formats, original.render_target_formats);
    EXPECT_EQ(pipeline.description.depth_format, original.depth_format);
  }
  // Compares pointers, not bytes: one stored shader must come back as one vector.
  EXPECT_EQ(contents.pipelines[2].description.vertex_shader, contents.pipelines[2].description.pixel_shader);
  EXPECT_EQ(contents.sampler_tables, fixture.tables);
}

TEST(NativePipelineManifest, AnotherAdapterOrDriverOnlySetsTheFlag) {
  const std::vector<std::uint8_t> file = OnePipeline().Write();
  struct Case {
    std::function<void(NativePipelineManifestIdentity&)> change;
  };
  // The root digest is not in this list because a different one rejects the file instead of
  // raising the flag. Bit 40 lies in the upper half of the driver version, so a comparison cut to
  // 32 bits would miss it.
  const Case cases[] = {{[](auto& id) { id.adapter_vendor_id ^= 1; }},
                        {[](auto& id) { id.adapter_device_id ^= 1; }},
                        {[](auto& id) { id.adapter_subsystem_id ^= 1; }},
                        {[](auto& id) { id.adapter_revision ^= 1; }},
                        {[](auto& id) { id.driver_version ^= 1ull << 40; }}};
  for (const Case& c : cases) {
    NativePipelineManifestIdentity current = TestIdentity();
    c.change(current);
    const NativePipelineManifestContents contents = Parse(file, current);
    EXPECT_TRUE(contents.adapter_changed);
    EXPECT_EQ(contents.pipelines.size(), 1u);
  }
}

TEST(NativePipelineManifest, EveryDefectRejectsTheFileWithItsMessage) {
  // The offsets in Layout hold only while the writer produces exactly this shape, 428 bytes in
  // all, so a mismatch stops the test before any file is patched.
  ASSERT_EQ(OnePipeline().Write().size(), Layout::kFileBytes);
  using Change = std::function<void(std::vector<std::uint8_t>&)>;
  struct Case {
    const char* message;
    Change change;
    // False leaves the old trailer in place, for defects that must be caught before the body is
    // parsed.
    bool resign = true;
  };
  // Numeric cases go just past a limit: index 2 with two shaders, or 65537 against 65536. A cut to
  // 39 bytes fails on length before the digest is compared. A cut to 40 followed by Resign leaves
  // 8 body bytes, the magic alone, so reading the version runs out of data. The extra zero goes in
  // front of the trailer so that it belongs to the signed body.
  const Case cases[] = {
      {"the manifest is truncated", [](auto& f) { f.resize(39); }, false},
      {"the manifest digest does not match", [](auto& f) { f[100] ^= 1; }, false},
      {"cache file is truncated", [](auto& f) { f.resize(40); }},
      {"not a pipeline manifest", [](auto& f) { f[7] = '2'; }},
      {"the manifest format changed", [](auto& f) { PutU32(f, 8, 2); }},
      {"too many shaders", [](auto& f) { PutU64(f, Layout::kShaderCount, 65537); }},
      {"cache blob is out of range", [](auto& f) { PutU64(f, Layout::kFirstShaderLength, (4u << 20) + 1); }},
      {"too many pipelines", [](auto& f) { PutU64(f, Layout::kPipelineCount, 65537); }},
      {"a shader index is out of range", [](auto& f) { PutU32(f, Layout::kVertexIndex, 2); }},
      {"too many input elements", [](auto& f) { PutU64(f, Layout::kElementCount, 33); }},
      {"too many render targets", [](auto& f) { PutU32(f, Layout::kRenderTargetCount, 9); }},
      {"a pipeline key does not match its description", [](auto& f) { f[Layout::kKey + 5] ^= 0x80; }},
      {"too many sampler tables", [](auto& f) { PutU64(f, Layout::kTableCount, 65537); }},
      {"a sampler table is too wide", [](auto& f) { PutU64(f, Layout::kRecordCount, 9); }},
      {"the manifest has trailing bytes", [](auto& f) { f.insert(f.end() - 32, std::uint8_t{0}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::uint8_t> file = OnePipeline().Write();
    c.change(file);
    if (c.resign) Resign(file);
    EXPECT_EQ(RejectionOf(file), c.message);
  }
  // A 40-byte file whose trailer matches and that starts with the magic.
  std::vector<std::uint8_t> bare = {'Q', 'E', 'L', 'P', 'S', 'O', '0', '1'};
  bare.resize(40);
  Resign(bare);
  EXPECT_EQ(RejectionOf(bare), "cache file is truncated");

  EXPECT_EQ(RejectionOf(OnePipeline().Write(), TestIdentity(0x11)), "the root signature changed");
}

TEST(NativePipelineManifest, RandomCorruptionsNeverCrashTheReader) {
  Fixture fixture = OnePipeline();
  fixture.Add(TestDescription(8));
  const std::vector<std::uint8_t> valid = fixture.Write();
  std::mt19937 random(12345);
  int rejected = 0;
  for (int round = 0; round < 4000; ++round) {
    std::vector<std::uint8_t> file = valid;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = random() % file.size();
      switch (random() % 4) {
        case 0: file[at] ^= static_cast<std::uint8_t>(1u << (random() % 8)); break;
        case 1: file[at] = static_cast<std::uint8_t>(random() % 3 == 0 ? 0xFF : random()); break;
        case 2: file.resize(at); break;
        default: file.insert(file.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(random())); break;
      }
      // A cut can leave the file empty, and the next random() % file.size() would then divide by
      // zero. This break leaves the edit loop; those in the switch do not.
      if (file.size() < 2) break;
    }
    // Re-signed files get past the digest and exercise the parser.
    if (round % 4 != 0 && file.size() >= 40) Resign(file);
    try {
      Parse(file);
    } catch (const NativeCacheFormatError&) {
      ++rejected;
    }
  }
  // A quarter of the rounds keep a stale trailer and the rest are signed again if 40 bytes or more
  // remain. Not all 4000 need fail: an edit that falls inside the trailer, for example, is undone
  // by Resign.
  EXPECT_GT(rejected, 3000);
}

TEST(NativePipelineManifest, WriterLeavesOutWhatTheReaderWouldRefuse) {
  struct Case {
    const char* what;
    std::function<void(NativeD3D12PipelineDescription&)> change;
  };
  const Case cases[] = {
      {"nine render targets", [](auto& d) { d.render_target_count = 9; }},
      {"33 input elements", [](auto& d) { d.input_elements.resize(33, d.input_elements[0]); }},
      {"a 257-byte semantic name", [](auto& d) { d.input_elements[0].semantic_name.assign(257, 'A'); }},
      {"a shader over 4 MiB", [](auto& d) { d.pixel_shader = test::TestShader(5, (4u << 20) + 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture fixture;
    fixture.Add(TestDescription(1));
    NativeD3D12PipelineDescription bad = TestDescription(2);
    c.change(bad);
    EXPECT_FALSE(NativePipelineManifestAccepts(bad));
    // The refused description sits between two good ones, which shows that the writer goes on
    // after it and keeps the order.
    fixture.Add(bad);
    fixture.Add(TestDescription(3));
    NativeSamplerRecord record{};
    // Nine records is a width the reader refuses, so only the second table should be written.
    fixture.tables = {NativeSamplerTableRecords(9, record), NativeSamplerTableRecords(2, record)};

    std::vector<NativePipelineManifestRecord> records;
    for (std::size_t i = 0; i < 3; ++i) records.push_back({&fixture.keys[i], &fixture.descriptions[i], 1});
    NativePipelineManifestWriteCounts counts;
    const std::vector<std::uint8_t> file =
        SerializeNativePipelineManifest(TestIdentity(), 1, records, fixture.tables, &counts);
    EXPECT_EQ(counts.pipelines_written, 2u);
    EXPECT_EQ(counts.pipelines_skipped, 1u);
    EXPECT_EQ(counts.sampler_tables_skipped, 1u);

    const NativePipelineManifestContents contents = Parse(file);
    ASSERT_EQ(contents.pipelines.size(), 2u);
    EXPECT_EQ(contents.pipelines[0].key, fixture.keys[0]);
    EXPECT_EQ(contents.pipelines[1].key, fixture.keys[2]);
    ASSERT_EQ(contents.sampler_tables.size(), 1u);
    EXPECT_EQ(contents.sampler_tables[0].size(), 2u);
  }
}

// Records over the given descriptions, keys left zero: the writer copies
// keys and never checks them.
struct UncheckedRecords {
  std::vector<NativeD3D12PipelineDescription> descriptions;
  NativePipelineKey key{};
  std::vector<NativeSamplerTableRecords> tables;

  std::vector<std::uint8_t> Write(NativePipelineManifestWriteCounts& counts) const {
    std::vector<NativePipelineManifestRecord> records;
    records.reserve(descriptions.size());
    // The records share one zero key, which saves computing tens of thousands of them.
    for (const NativeD3D12PipelineDescription& description : descriptions) records.push_back({&key, &description, 1});
    return SerializeNativePipelineManifest(TestIdentity(), 1, records, tables, &counts);
  }
};

// Without input elements a stored pipeline takes 128 bytes. Null shaders are fine when the result
// goes only to CraftedManifest::Bytes, which does not read them.
NativeD3D12PipelineDescription OverShaders(NativeShaderBytes vertex, NativeShaderBytes pixel) {
  NativeD3D12PipelineDescription description = TestDescription(1);
  description.input_elements.clear();
  description.vertex_shader = std::move(vertex);
  description.pixel_shader = std::move(pixel);
  return description;
}

TEST(NativePipelineManifest, WriterKeepsToTheReadersCounts) {
  const NativeShaderBytes vertex = test::TestShader(1);
  const NativeShaderBytes pixel = test::TestShader(2);
  struct Case {
    const char* what;
    std::function<UncheckedRecords()> make;
    NativePipelineManifestWriteCounts expected;
  };
  const Case cases[] = {
      {"65,537 pipelines over one pair",
       [&] {
         UncheckedRecords records;
         records.descriptions.assign(kNativePipelineManifestMaxPipelines + 1, OverShaders(vertex, pixel));
         return records;
       },
       {.pipelines_written = 65536, .pipelines_skipped = 1}},
      {"65,536 vertex shaders and one pixel shader",
       [&] {
         UncheckedRecords records;
         // The pixel shader takes one of the 65,536 places and leaves 65,535 for vertex shaders,
         // so one pipeline is dropped. The four-byte contents repeat every 256 seeds, but each
         // call makes a new vector, and the expected count takes each as a shader of its own.
         for (std::uint32_t i = 0; i < kNativePipelineManifestMaxShaders; ++i) {
           records.descriptions.push_back(OverShaders(test::TestShader(i, 4), pixel));
         }
         return records;
       },
       {.pipelines_written = 65535, .pipelines_skipped = 1}},
      {"65,537 sampler tables",
       [&] {
         UncheckedRecords records;
         records.descriptions = {OverShaders(vertex, pixel)};
         records.tables.assign(kNativePipelineManifestMaxSamplerTables + 1, NativeSamplerTableRecords{});
         return records;
       },
       {.pipelines_written = 1, .sampler_tables_skipped = 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NativePipelineManifestWriteCounts counts;
    const std::vector<std::uint8_t> file = c.make().Write(counts);
    EXPECT_EQ(counts.pipelines_written, c.expected.pipelines_written);
    EXPECT_EQ(counts.pipelines_skipped, c.expected.pipelines_skipped);
    EXPECT_EQ(counts.sampler_tables_skipped, c.expected.sampler_tables_skipped);
    // Every count is within the reader's limits: only the keys, left zero
    // here, stop it.
    EXPECT_EQ(RejectionOf(file), "a pipeline key does not match its description");
  }
}

TEST(NativePipelineManifest, WriterStopsShortOfItsByteBoundAndGoesOnWithWhatFits) {
  EXPECT_EQ(NativePipelineManifestWriteLimits{}.max_bytes, 256ull << 20);
  // Each record brings two new 64 KiB shaders and takes 131,216 bytes: after
  // the 128 bytes of header, counts and trailer, 7 fit in 1 MiB, the 8th
  // would pass it, a small one after it still fits.
  UncheckedRecords records;
  for (std::uint32_t i = 0; i < 8; ++i) {
    // 131,216 is two shaders of 8 + 65,536 bytes plus 128 for the pipeline. Seven such records
    // bring the file to 918,640 bytes; an eighth would make 1,049,856, over the limit of
    // 1,048,576.
    records.descriptions.push_back(OverShaders(test::TestShader(i, 64u << 10), test::TestShader(i + 100, 64u << 10)));
  }
  records.descriptions.push_back(OverShaders(test::TestShader(7), test::TestShader(8)));
  NativePipelineManifestWriteCounts counts;
  std::vector<NativePipelineManifestRecord> list;
  for (const NativeD3D12PipelineDescription& description : records.descriptions) {
    list.push_back({&records.key, &description, 1});
  }
  const std::vector<std::uint8_t> file =
      SerializeNativePipelineManifest(TestIdentity(), 1, list, {}, &counts, {.max_bytes = 1u << 20});
  EXPECT_EQ(counts.pipelines_written, 8u);
  EXPECT_EQ(counts.pipelines_skipped, 1u);
  // The small record adds two shaders of 8 + 24 bytes and a pipeline of 128, for 918,832 bytes in
  // all. The skipped record must leave no shader behind, or the size would be larger.
  EXPECT_EQ(file.size(), 128u + 7 * 131216u + 2 * (8 + 24) + 128);
}

// 4,096 pipelines over one vertex and one pixel bytecode, the pair stored
// `copies` times under distinct indices; pipeline i uses copy (i % copies,
// i / copies % copies). The keys are right.
CraftedManifest OverOnePair(std::size_t shader_bytes, std::uint32_t copies) {
  CraftedManifest manifest;
  const NativeShaderBytes vertex = test::TestShader(1, shader_bytes);
  const NativeShaderBytes pixel = test::TestShader(2, shader_bytes);
  for (std::uint32_t c = 0; c < copies; ++c) {
    // A new vector for each copy gives it an index of its own, with vertex shaders at even and
    // pixel shaders at odd positions.
    manifest.shaders.push_back(std::make_shared<std::vector<std::uint8_t>>(*vertex));
    manifest.shaders.push_back(std::make_shared<std::vector<std::uint8_t>>(*pixel));
  }
  // The shader bytes are hashed once here and each key is finished from this same state. Hashing a
  // 1 MiB pair anew for 4,096 keys would take 8 GiB.
  const Sha256 after_pair = ContinueNativeD3D12PipelineKeyWithPixelShader(
      NativeD3D12PipelineKeyVertexPrefix(*vertex, TestIdentity().root_signature_digest), *pixel);
  for (std::uint32_t i = 0; i < 4096; ++i) {
    CraftedManifest::Pipeline& p = manifest.pipelines.emplace_back();
    // With 64 copies, pipeline 131 takes vertex copy 3 at index 6 and pixel copy 2 at index 5.
    // With one copy the indices are always 0 and 1.
    p.vertex_index = 2 * (i % copies);
    p.pixel_index = 2 * (i / copies % copies) + 1;
    p.description = OverShaders(vertex, pixel);
    p.description.state_words[0] = i;
    p.key = FinishNativeD3D12PipelineKey(after_pair, p.description);
  }
  return manifest;
}

// 4,096 pipelines, each over its own pair of 64 distinct vertex and 64
// distinct pixel shaders. The keys are left zero.
CraftedManifest EveryPairOnce(std::size_t shader_bytes) {
  CraftedManifest manifest;
  for (std::uint32_t s = 0; s < 128; ++s) manifest.shaders.push_back(test::TestShader(s, shader_bytes));
  for (std::uint32_t i = 0; i < 4096; ++i) {
    CraftedManifest::Pipeline& p = manifest.pipelines.emplace_back();
    // Pipeline 130 takes vertex shader 2 and pixel shader 66; the last one, 4095, takes 63 and
    // 127.
    p.vertex_index = i % 64;
    p.pixel_index = 64 + i / 64;
    p.description = OverShaders(nullptr, nullptr);
  }
  return manifest;
}

TEST(NativePipelineManifest, ReadingHashesNoMoreThanAFewTimesTheFileSize) {
  struct Case {
    const char* what;
    std::function<CraftedManifest()> make;
    const char* outcome;
  };
  // In the second case all 4,096 index pairs differ although the bytes are one pair, so the reader
  // must recognise equal contents to stay under the bound. In the third the keys are zero, so the
  // message about hashing, rather than a key mismatch, shows that the cost is judged before a key
  // is compared.
  const Case cases[] = {
      {"one 1 MiB pair stored once", [] { return OverOnePair(1u << 20, 1); }, "accepted"},
      {"one 32 KiB pair stored 64 times", [] { return OverOnePair(32u << 10, 64); }, "accepted"},
      {"4,096 distinct pairs of 32 KiB shaders", [] { return EveryPairOnce(32u << 10); },
       "checking the pipeline keys would hash too much"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The file is built and signed before the counter is read, so only the reader's hashing is
    // measured. The counter is per thread, so the reading has to happen on this one.
    const std::vector<std::uint8_t> file = c.make().Bytes();
    const std::uint64_t before = Sha256BytesHashedOnThisThreadForTest();
    EXPECT_EQ(RejectionOf(file), c.outcome);
    // The trailer check and the interning each take at most about one file size, which leaves
    // roughly one more for the keys.
    const std::uint64_t hashed = Sha256BytesHashedOnThisThreadForTest() - before;
    // The trailer check, interning each stored shader and the keys.
    EXPECT_LE(hashed, 3 * file.size());
  }
}

TEST(NativePipelineManifest, WriterKeepsTheKeyCheckWithinTheReadersAllowance) {
  EXPECT_EQ(NativePipelineManifestWriteLimits{}.key_hash_allowance, kNativePipelineManifestKeyHashAllowance);
  // A 256 KiB pixel shader shared by 40 vertex shaders: its bytes are hashed
  // again for every pair, which a 1 MiB allowance covers five times.
  const NativeShaderBytes pixel = test::TestShader(2, 256u << 10);
  Fixture fixture;
  for (std::uint32_t i = 0; i < 40; ++i) fixture.Add(OverShaders(test::TestShader(i + 10), pixel));
  std::vector<NativePipelineManifestRecord> records;
  for (std::size_t i = 0; i < fixture.descriptions.size(); ++i) {
    records.push_back({&fixture.keys[i], &fixture.descriptions[i], 1});
  }
  NativePipelineManifestWriteCounts counts;
  const std::vector<std::uint8_t> file =
      SerializeNativePipelineManifest(TestIdentity(), 1, records, {}, &counts, {.key_hash_allowance = 1u << 20});
  EXPECT_EQ(counts.pipelines_written, 5u);
  EXPECT_EQ(counts.pipelines_skipped, 35u);
  // Parse applies the reader's own allowance, and Add computed right keys, so the five pipelines
  // that were written must all read back.
  EXPECT_EQ(Parse(file).pipelines.size(), 5u);
}

}  // namespace
}  // namespace qel::native
