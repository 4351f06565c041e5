/*
 * Checks the lookup that turns a vertex record and an index record into one binding, or into
 * nothing if either side fails. The fixture registers both buffers in a hub, resolves them once
 * and puts the byte pointers it gets back into the records. A binding is then granted only while
 * those pointers, the addresses and the hub's state still agree.
 */
#include "native_graphics/bridge/scene/native_geometry_binding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace qel::native {
namespace {

constexpr std::uint32_t kVertex = 0x82100000;
constexpr std::uint32_t kIndex = 0x82100100;
constexpr std::uint32_t kVertexPhysical = 0x00100000;
constexpr std::uint32_t kIndexPhysical = 0x00100100;
constexpr std::uint32_t kSize = 64;
// The first use compares bytes and after that every sixteenth one does; the last field, when true,
// makes every use compare.
constexpr NativeGeometryVerifyPolicy kPolicy{1, 16, false};

// Both buffers registered and resolved once, so the cache holds their
// bytes and the next use is off the comparison schedule.
class GeometryBindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      // The functions ending in Locked expect the caller to hold the hub's mutex. The block ends
      // before the resolve, which is called without it.
      const std::lock_guard<std::mutex> lock(hub.mutex);
      RegisterNativeGeometryBufferLocked(hub, kVertex, kVertexPhysical, kSize, 11);
      RegisterNativeGeometryBufferLocked(hub, kIndex, kIndexPhysical, kSize, 22);
    }
    const auto resolved = ResolveNativeGeometryBuffers(hub, {kVertex, kVertexPhysical, vertex_bytes.data(), kSize, {}},
                                                       {kIndex, kIndexPhysical, index_bytes.data(), kSize, {}},
                                                       nullptr, kPolicy);
    ASSERT_TRUE(resolved.found);
    // The record takes the cache's own pointer as its candidate. Equal bytes in another vector do
    // not count, as a case below shows.
    vertex = {kVertex, kVertexPhysical, kSize, 16, resolved.buffers[0].bytes};
    index = {kIndex, kIndexPhysical, kSize, 6, resolved.buffers[1].bytes};
  }

  NativeWriteSubscriptionHub hub;
  std::vector<std::uint8_t> vertex_bytes = std::vector<std::uint8_t>(kSize, 1);
  std::vector<std::uint8_t> index_bytes = std::vector<std::uint8_t>(kSize, 2);
  NativeGuestGeometryRecord vertex;
  NativeGuestGeometryRecord index;
};

TEST_F(GeometryBindingTest, ACachedPairBindsBothSidesWithTheirOwnersAndOffsets) {
  const auto binding = FindNativeGeometryBinding(hub, vertex, index, kPolicy);
  ASSERT_TRUE(binding.has_value());
  EXPECT_EQ(binding->vertex.owner, kVertex);
  EXPECT_EQ(binding->vertex.offset, 16u);
  EXPECT_EQ(binding->vertex.identity, 11u);
  EXPECT_EQ(binding->vertex.bytes, vertex.candidate);
  EXPECT_EQ(binding->index.owner, kIndex);
  EXPECT_EQ(binding->index.offset, 6u);
  EXPECT_EQ(binding->index.identity, 22u);
  EXPECT_EQ(binding->index.bytes, index.candidate);
  // The binding keeps both sides' bytes after the cache lets go of them.
  const std::weak_ptr<const std::vector<std::uint8_t>> held = binding->vertex.bytes;
  // Drops the test's own reference; once the hub forgets the buffer too, the binding alone keeps
  // the bytes alive. The weak pointer observes this without adding an owner.
  vertex.candidate.reset();
  {
    const std::lock_guard<std::mutex> lock(hub.mutex);
    ForgetNativeGeometryBufferLocked(hub, kVertex);
  }
  EXPECT_FALSE(held.expired());
  EXPECT_EQ(binding->vertex.bytes->size(), kSize);
}

TEST_F(GeometryBindingTest, AnythingTheCacheCannotVouchForBindsNothing) {
  struct Case {
    const char* title;
    void (*change)(NativeGuestGeometryRecord& vertex, NativeGuestGeometryRecord& index);
  };
  // Each case spoils one thing in a pair that would bind. An offset must lie below the buffer
  // size, so 64 in a buffer of 64 bytes is already refused.
  const Case cases[] = {
      {"vertex offset at the end", [](auto& v, auto&) { v.offset = kSize; }},
      {"index offset past the end", [](auto&, auto& i) { i.offset = 0xFFFFFFFF; }},
      {"no retained vertex bytes", [](auto& v, auto&) { v.candidate.reset(); }},
      {"other retained index bytes",
       [](auto&, auto& i) { i.candidate = std::make_shared<const std::vector<std::uint8_t>>(kSize, 2); }},
      {"an unregistered vertex buffer", [](auto& v, auto&) { v.owner = kVertex + 4; }},
      {"another physical range", [](auto&, auto& i) { i.physical += 4; }},
      {"one buffer for both", [](auto& v, auto& i) { i = v; }},
  };
  for (const Case& c : cases) {
    NativeGuestGeometryRecord v = vertex;
    NativeGuestGeometryRecord i = index;
    c.change(v, i);
    EXPECT_FALSE(FindNativeGeometryBinding(hub, v, i, kPolicy).has_value()) << c.title;
  }
  // An open writer and a schedule that compares every use refuse too.
  EXPECT_FALSE(FindNativeGeometryBinding(hub, vertex, index, {1, 16, true}).has_value());
  {
    // The writer covers four bytes of the vertex buffer and closes with the block. The same call
    // succeeds right after, so the refusals above have not damaged the cached state.
    NativeWriterTransaction writer(&hub, {kVertexPhysical, 4, true}, static_cast<NativeWriterKind>(1));
    EXPECT_FALSE(FindNativeGeometryBinding(hub, vertex, index, kPolicy).has_value());
  }
  EXPECT_TRUE(FindNativeGeometryBinding(hub, vertex, index, kPolicy).has_value());
}

}  // namespace
}  // namespace qel::native
