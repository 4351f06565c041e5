/*
 * Pins down the bytes that pipeline keys and request prefixes are made of. The expected bytes are
 * written out field by field and compared with what the code feeds to its hash, so a changed
 * order, width or length shows up here and not as stored keys that no longer match. Further tests
 * fix which fields must leave a key alone, how a backend description becomes a request, and the
 * value of the description hash.
 */
#include "native_graphics/backend/d3d12/native_d3d12_pipeline_cache_key.h"

#include "native_graphics/backend/native_render_backend.h"
#include "native_graphics/cache/native_sha256.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qel::native {
namespace {

// Collects the expected bytes with the lowest byte first: U32(0x0102) appends 02 01 00 00.
// Shifting, rather than copying memory, gives the same result on any machine.
struct Expected {
  std::vector<std::uint8_t> bytes;
  void U32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void U64(std::uint64_t v) {
    U32(static_cast<std::uint32_t>(v));
    U32(static_cast<std::uint32_t>(v >> 32));
  }
  void Raw(std::initializer_list<std::uint8_t> more) { bytes.insert(bytes.end(), more); }
  // Adds the characters alone, with no length and no terminator; the caller writes the length
  // before them.
  void Text(const std::string& text) { bytes.insert(bytes.end(), text.begin(), text.end()); }
};

// The formats run from 101 to 108, so a byte that differs tells which slot it came from. The count
// is not limited to the eight slots, as one caller passes 9.
NativeD3D12PipelineDescription SmallDescription(std::uint32_t render_targets) {
  NativeD3D12PipelineDescription d;
  d.vertex_shader = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2, 3});
  d.pixel_shader = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{4, 5});
  d.input_elements = {{"POS", 1, 2, 3, 4, 1, 5}};
  d.state_words = {10, 11, 12, 13, 14};
  d.reserved = 0;
  d.topology_type = 3;
  d.render_target_count = render_targets;
  d.render_target_formats = {101, 102, 103, 104, 105, 106, 107, 108};
  d.depth_format = 40;
  d.sample_count = 4;
  d.sample_quality = 0;
  return d;
}

TEST(NativeD3D12PipelineKey, FeedsTheExactFieldBytes) {
  struct Case {
    std::uint32_t render_targets;
    std::uint32_t hashed_formats;
  };
  // A count of 9 goes into the bytes as 9, but only the eight formats that exist follow it.
  // Trusting the count would read past the array.
  const Case cases[] = {{0, 0}, {2, 2}, {8, 8}, {9, 8}};
  NativeSha256Bytes root{};
  for (std::size_t i = 0; i < root.size(); ++i) root[i] = static_cast<std::uint8_t>(0xC0 + i);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.render_targets);
    Expected e;
    // 21 is the length of the tag that follows. Parts that vary in size, such as shaders, the
    // element list and names, have a U64 count in front; the root digest has a fixed size and goes
    // in bare.
    e.U64(21);
    e.Text("qel-d3d12-pipeline-v1");
    e.bytes.insert(e.bytes.end(), root.begin(), root.end());
    e.U64(3);
    e.Raw({1, 2, 3});
    e.U64(2);
    e.Raw({4, 5});
    e.U64(1);
    e.U64(3);
    e.Text("POS");
    for (std::uint32_t w : {1u, 2u, 3u, 4u, 1u, 5u}) e.U32(w);
    for (std::uint32_t w : {10u, 11u, 12u, 13u, 14u}) e.U32(w);
    // The reserved word has no place between the state words and the topology type, or anywhere
    // else in the key.
    e.U32(3);
    e.U32(c.render_targets);
    for (std::uint32_t f = 0; f < c.hashed_formats; ++f) e.U32(101 + f);
    e.U32(40);
    e.U32(4);
    e.U32(0);

    const NativeD3D12PipelineDescription description = SmallDescription(c.render_targets);
    EXPECT_EQ(NativeD3D12PipelineKeyBytesForTest(description, root), e.bytes);
    EXPECT_EQ(ComputeNativeD3D12PipelineKey(description, root), Sha256Digest(e.bytes));
  }
}

TEST(NativeD3D12PipelineKey, IgnoresFormatsPastTheCountAndTheReservedWord) {
  const NativeSha256Bytes root{};
  NativeD3D12PipelineDescription a = SmallDescription(2);
  NativeD3D12PipelineDescription b = SmallDescription(2);
  // With a count of 2, slot 5 is past the end and must not matter, while slot 1, changed further
  // down, must.
  b.render_target_formats[5] = 77;
  b.reserved = 9;
  EXPECT_EQ(ComputeNativeD3D12PipelineKey(a, root), ComputeNativeD3D12PipelineKey(b, root));
  b.render_target_formats[1] = 77;
  EXPECT_NE(ComputeNativeD3D12PipelineKey(a, root), ComputeNativeD3D12PipelineKey(b, root));
  NativeSha256Bytes other_root{};
  // One changed bit in the last byte is enough for another key, so pipelines of different root
  // signatures do not share an entry.
  other_root[31] = 1;
  EXPECT_NE(ComputeNativeD3D12PipelineKey(a, root), ComputeNativeD3D12PipelineKey(a, other_root));
}

// The offsets add up from the field sizes: two 8-byte shader keys put the layout key at 16, the
// state words start at 24 and the formats at 52. State word 4 is at 24 + 4 * 4 = 40, format 7 at
// 52 + 7 * 4 = 80, and the last word at 92 ends at 96.
TEST(NativeD3D12PipelineRequest, PrefixIsTheNinetySixFieldBytesInOrder) {
  NativeD3D12PipelineRequestPrefix prefix;
  prefix.vertex_shader_key = 0x0102030405060708ull;
  prefix.input_layout_key = 0xAA;
  prefix.state_words[4] = 0xBB;
  prefix.render_target_formats[7] = 0xCC;
  prefix.sample_quality = 0xDD;
  const NativeD3D12RequestPrefixBytes bytes = NativeD3D12RequestPrefixBytesOf(prefix);
  EXPECT_EQ(bytes[0], 0x08);
  EXPECT_EQ(bytes[7], 0x01);
  EXPECT_EQ(bytes[16], 0xAA);
  EXPECT_EQ(bytes[24 + 16], 0xBB);
  EXPECT_EQ(bytes[52 + 28], 0xCC);
  EXPECT_EQ(bytes[92], 0xDD);
}

TEST(NativeD3D12PipelineRequest, IsBuiltFromABackendDescription) {
  const std::vector<std::uint8_t> vs{1, 2}, ps{3};
  const NativeBackendInputElement layout[] = {{"POSITION", 0, 6, 0, 0, 0, 0}, {"COLOR", 1, 28, 1, 4, 1, 2}};
  NativeBackendPipelineDesc desc;
  desc.vertex_shader = vs;
  desc.pixel_shader = ps;
  desc.vertex_shader_key = 0x11;
  desc.pixel_shader_key = 0x22;
  desc.input_layout = layout;
  desc.input_layout_key = 0x33;
  // Six values go in, but only the first five become state words; the sixth does not show up among
  // them.
  desc.render_state = {1, 2, 3, 4, 5, 1};
  desc.topology = 2;
  desc.render_target_count = 1;
  desc.render_target_formats = {28, 0, 0, 0, 0, 0, 0, 0};
  desc.depth_format = 40;
  desc.sample_count = 1;

  std::vector<NativeD3D12InputElement> storage;
  const NativeD3D12PipelineRequest request = MakeNativeD3D12PipelineRequest(desc, storage);
  EXPECT_EQ(request.prefix.topology_type, 2u);
  EXPECT_EQ(request.prefix.state_words, (std::array<std::uint32_t, 5>{1, 2, 3, 4, 5}));
  ASSERT_EQ(request.input_elements.size(), 2u);
  EXPECT_EQ(request.input_elements[1].input_classification, 1u);
  EXPECT_EQ(request.input_elements[1].instance_step_rate, 2u);
  EXPECT_EQ(FormatNativeD3D12PipelineRequest(request.prefix),
            "vs=0x11 ps=0x22 layout=0x33 blend=0x1 depth=0x2 raster=0x3 alpha=0x4 mask=0x5 topology=2 rts=1 rt0=28 "
            "ds=40 samples=1");

  desc.topology = 4;
  try {
    MakeNativeD3D12PipelineRequest(desc, storage);
    // Reached only if nothing was thrown, so a silent acceptance fails the test too.
    FAIL() << "topology 4 was accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "unknown backend topology");
  }
}

TEST(NativeBackendPipelineDescriptionHash, HashesTheNinetySixSummaryBytes) {
  NativeBackendPipelineDesc zero;
  // Set by hand so that the summary fields hashed below are all zero.
  zero.sample_count = 0;
  // A fixed value: any change to the algorithm or to the number of bytes hashed breaks it.
  EXPECT_EQ(NativePipelineDescriptionHash(zero), 0x0243CFA845185AA5ull);

  NativeBackendPipelineDesc desc = zero;
  // No target count is raised to cover this slot, yet the hash must change. Unlike the pipeline
  // key, it does not stop at the count.
  desc.render_target_formats[7] = 1;
  const std::uint64_t with_last_format = NativePipelineDescriptionHash(desc);
  EXPECT_NE(with_last_format, 0x0243CFA845185AA5ull);
  // Bytecode is not hashed.
  const std::vector<std::uint8_t> code{9, 9, 9};
  desc.vertex_shader = code;
  EXPECT_EQ(NativePipelineDescriptionHash(desc), with_last_format);
}

}  // namespace
}  // namespace qel::native
