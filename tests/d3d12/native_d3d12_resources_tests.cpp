/*
 * These tests create textures and render targets on a test backend and check their contents,
 * descriptors and counters through the public calls and, by a cast to the D3D12 types, the
 * resources underneath. Bytes go in through CreateTexture or a recorded clear and come back
 * through a read, which needs the frame to be closed. Each test makes its own backend, so exact
 * counts start from a fresh state. The last test covers the texts and classification of removal
 * codes.
 */
#include "native_graphics/backend/d3d12/native_d3d12_resources.h"

#include "d3d12/d3d12_backend_test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace qel::native {
namespace {

using test::ErrorOf;
using test::MakeTestBackend;

// Fields not named here, such as cube, depth and sampled, keep the defaults of the struct. Zero
// mips or layers are passed on unchanged, which the test of defaults relies on.
NativeBackendTextureDesc TextureDesc(std::uint32_t width, std::uint32_t height, std::uint32_t format,
                                     std::uint32_t mips, std::uint32_t layers) {
  NativeBackendTextureDesc desc;
  desc.width = width;
  desc.height = height;
  desc.format = format;
  desc.mip_levels = mips;
  desc.array_layers = layers;
  return desc;
}

// Subresources in Direct3D order, each as tightly packed rows.
struct Case {
  const char* name;
  NativeBackendTextureDesc desc;
  // The sum is the exact size of the initial contents. For rgba8 4x4 with two mips: 4*4*4 = 64,
  // then 2*2*4 = 16.
  std::vector<std::uint64_t> subresource_bytes;
};

TEST(D3D12ResourcesTest, InitialContentsReachEverySubresource) {
  auto backend = MakeTestBackend();
  const Case cases[] = {
      {"rgba8 with two mips", TextureDesc(4, 4, 28, 2, 1), {64, 16}},
      {"rgba8 array of two layers", TextureDesc(3, 2, 28, 1, 2), {24, 24}},
      // 8x8 BC1: two rows of two 8-byte blocks; mip 1 one block row.
      {"bc1 with two mips", TextureDesc(8, 8, 71, 2, 1), {32, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint64_t total = 0;
    for (std::uint64_t bytes : c.subresource_bytes) total += bytes;
    const std::vector<std::uint8_t> contents = test::Pattern(total, 5);
    auto texture = backend->CreateTexture(c.desc, contents);
    auto& own = static_cast<D3D12Texture&>(*texture);
    std::uint64_t offset = 0;
    // The offset advances by the size of each subresource, so a wrong order or a gap in the upload
    // shows up as a mismatch at that index.
    for (std::uint32_t i = 0; i < c.subresource_bytes.size(); ++i) {
      const std::vector<std::uint8_t> expected(contents.begin() + offset,
                                               contents.begin() + offset + c.subresource_bytes[i]);
      EXPECT_EQ(test::ReadBack(*backend, own.Resource(), own.Tracked().state, i), expected) << "subresource " << i;
      offset += c.subresource_bytes[i];
    }
    // ReadTexture yields subresource 0 alone, hence the comparison with just the first slice of
    // the contents.
    EXPECT_EQ(backend->ReadTexture(*texture),
              std::vector<std::uint8_t>(contents.begin(), contents.begin() + c.subresource_bytes[0]));
  }
  // The local texture handle goes out of scope on each pass, yet the counters are expected to
  // cover all three textures.
  EXPECT_EQ(backend->Statistics().textures, 3u);
  EXPECT_EQ(backend->Statistics().texture_bytes, 80u + 48u + 40u);
}

TEST(D3D12ResourcesTest, ShortContentsAreRefusedAndNotCounted) {
  auto backend = MakeTestBackend();
  // One byte short of the 64 + 16 = 80 that the two mips need.
  const std::vector<std::uint8_t> contents(79, 0);
  EXPECT_EQ(ErrorOf([&] { backend->CreateTexture(TextureDesc(4, 4, 28, 2, 1), contents); }),
            "initial texture contents are 79 bytes but its 2 subresources need 80");
  // A refused texture must leave neither a count nor a queued upload behind.
  EXPECT_EQ(backend->Statistics().textures, 0u);
  EXPECT_EQ(backend->PendingTextureUploads(), 0u);
}

TEST(D3D12ResourcesTest, CubeAndZeroCountsTakeTheirDefaults) {
  auto backend = MakeTestBackend();
  NativeBackendTextureDesc desc = TextureDesc(4, 4, 28, 0, 0);
  auto plain = backend->CreateTexture(desc, {});
  EXPECT_EQ(static_cast<D3D12Texture&>(*plain).Resource()->GetDesc().DepthOrArraySize, 1);
  EXPECT_EQ(static_cast<D3D12Texture&>(*plain).Resource()->GetDesc().MipLevels, 1);
  desc.cube = true;
  // A cube has six faces, so the two layers asked for here must give way to 6.
  desc.array_layers = 2;
  auto cube = backend->CreateTexture(desc, {});
  EXPECT_EQ(static_cast<D3D12Texture&>(*cube).Resource()->GetDesc().DepthOrArraySize, 6);
}

TEST(D3D12ResourcesTest, ReadBackIsRefusedInsideAFrameAndDropsRowPadding) {
  auto backend = MakeTestBackend();
  NativeBackendTextureDesc desc = TextureDesc(3, 2, 28, 1, 1);
  auto target = backend->CreateRenderTarget(desc);
  // A row is 3*4 = 12 bytes, but D3D12 aligns rows in a copy buffer to 256, so a tight 24-byte
  // result proves that the padding was removed.
  auto texture = backend->CreateTexture(desc, test::Pattern(24, 1));
  backend->BeginFrame();
  EXPECT_EQ(ErrorOf([&] { backend->ReadRenderTarget(*target); }), "ReadRenderTarget cannot run inside an open frame");
  EXPECT_EQ(ErrorOf([&] { backend->ReadTexture(*texture); }), "ReadTexture cannot run inside an open frame");
  // The two refusals must not close the frame, since the clear below is still recorded into it.
  EXPECT_TRUE(backend->FrameOpen());
  auto& own = static_cast<D3D12RenderTarget&>(*target);
  const float black[4] = {0, 0, 0, 1};
  backend->DeviceRecorder(0).OpenCommandList()->ClearRenderTargetView(own.View(), black, 0, nullptr);
  backend->Submit();
  const std::vector<std::uint8_t> pixels = backend->ReadRenderTarget(*target);
  ASSERT_EQ(pixels.size(), 24u);
  // Black with alpha 1 reads as 0, 0, 0, 255, so every fourth byte, from index 3, is 255.
  for (std::size_t i = 0; i < pixels.size(); ++i) EXPECT_EQ(pixels[i], i % 4 == 3 ? 255 : 0) << i;
  EXPECT_EQ(backend->ReadTexture(*texture), test::Pattern(24, 1));
}

TEST(D3D12ResourcesTest, ReleasedObjectsReturnTheirDescriptorsAndDeferTheirResources) {
  auto backend = MakeTestBackend();
  // The CPU view heap is made at the first view, its null texture view first.
  EXPECT_FALSE(backend->ViewHeap().Created());
  EXPECT_EQ(backend->ViewHeap().Live(), 0u);
  auto texture = backend->CreateTexture(TextureDesc(4, 4, 28, 1, 1), {});
  EXPECT_TRUE(backend->ViewHeap().Created());
  const D3D12_CPU_DESCRIPTOR_HANDLE null_view = backend->ViewHeap().Reserved();
  EXPECT_EQ(backend->NullTextureDescriptor().ptr, null_view.ptr);
  EXPECT_EQ(backend->DeviceRecorder(0).NullTextureDescriptor().ptr, null_view.ptr);
  EXPECT_NE(static_cast<const D3D12Texture&>(*texture).View().ptr, null_view.ptr);
  const std::uint32_t live = backend->ViewHeap().Live();
  // One descriptor for the null view and one for the texture.
  EXPECT_EQ(live, 2u);
  NativeBackendTextureDesc desc = TextureDesc(4, 4, 40, 1, 1);
  desc.depth = true;
  desc.sampled = true;
  auto target = backend->CreateRenderTarget(desc);
  // A sampled depth target takes a descriptor in both heaps: one here and one for depth-stencil.
  EXPECT_EQ(backend->ViewHeap().Live(), live + 1);
  EXPECT_EQ(backend->DepthStencilHeap().Live(), 1u);
  // The release runs on another thread; the join makes it complete before the counts are read.
  std::thread([&] { target.reset(); }).join();
  EXPECT_EQ(backend->ViewHeap().Live(), live);
  EXPECT_EQ(backend->DepthStencilHeap().Live(), 0u);
  // Descriptors come back at once, while the resource itself is still held as retiring.
  EXPECT_GE(backend->Statistics().retiring, 1u);
}

TEST(D3D12ResourcesTest, RemovalReasonsHaveTheirTexts) {
  EXPECT_EQ(D3D12RemovalReasonText(S_OK), "the device reports no removal reason");
  EXPECT_EQ(D3D12RemovalReasonText(static_cast<HRESULT>(0x887A0006)), "the GPU hung on this device's own work");
  EXPECT_EQ(D3D12RemovalReasonText(static_cast<HRESULT>(0x80004005)), "an unrecognised removal reason");
  EXPECT_TRUE(IsD3D12DeviceRemovedResult(static_cast<HRESULT>(0x887A0007)));
  // The hang code has a text as a removal reason, yet as a call result it does not count as device
  // removal.
  EXPECT_FALSE(IsD3D12DeviceRemovedResult(static_cast<HRESULT>(0x887A0006)));
}

}  // namespace
}  // namespace qel::native
