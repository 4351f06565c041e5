// The native swap on the real Direct3D 11 device: its GPU wait ends only
// when the device has finished the work submitted before the swap. One
// device serves the suite.

#include <gtest/gtest.h>

#include <d3d11.h>
#include <wrl/client.h>

#include <memory>

#include "d3d11/native_d3d11_test_device.h"
#include "hooks/fence_test_fixture.h"
#include "native_graphics/hooks/frame/native_swap.h"
#include "native_graphics/native_bridge.h"

namespace qel::native::fence_test {
namespace {

using Microsoft::WRL::ComPtr;

class NativeSwapD3D11Test : public FenceHooksTest {
 protected:
  static void SetUpTestSuite() { backend_ = test::MakeTestBackend().release(); }
  static void TearDownTestSuite() {
    delete backend_;
    backend_ = nullptr;
  }
  void SetUp() override {
    FenceHooksTest::SetUp();
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    // The suite owns the device; the bridge only borrows it.
    bridge.scene_backend = std::shared_ptr<NativeRenderBackend>(backend_, [](NativeRenderBackend*) {});
    bridge.d3d11_device = std::shared_ptr<ID3D11Device>(backend_->device(), [](ID3D11Device*) {});
    bridge.d3d11_context = std::shared_ptr<ID3D11DeviceContext>(backend_->context(), [](ID3D11DeviceContext*) {});
    bridge.device_ready = true;
    SetWord(kDevice + kDevicePresentIntervalWord, 1);
    SetWord(kDevice + kDeviceFrameBufferWord, 0x1F000000);
  }
  void TearDown() override {
    {
      Bridge& bridge = BridgeInstance();
      BridgeLock lock(bridge);
      bridge.d3d11_device.reset();
      bridge.d3d11_context.reset();
      bridge.device_ready = false;
    }
    ResetNativeSwapStateForTest();
    FenceHooksTest::TearDown();
  }
  // A frame's worth of clears and an event query behind them.
  static ComPtr<ID3D11Query> SubmitWork() {
    NativeBackendTextureDesc desc;
    desc.width = 1024;
    desc.height = 1024;
    desc.format = 28;
    desc.render_target = true;
    std::unique_ptr<NativeBackendRenderTarget> target = backend_->CreateRenderTarget(desc);
    backend_->BeginFrame();
    for (int clear = 0; clear < 16; ++clear) backend_->Recorder(0).ClearColor(*target, {0.25f, 0.5f, 0.75f, 1.0f});
    backend_->Submit();
    D3D11_QUERY_DESC query_desc{D3D11_QUERY_EVENT, 0};
    ComPtr<ID3D11Query> query;
    EXPECT_HRESULT_SUCCEEDED(backend_->device()->CreateQuery(&query_desc, &query));
    backend_->context()->End(query.Get());
    return query;
  }

  static D3D11Backend* backend_;
};
D3D11Backend* NativeSwapD3D11Test::backend_ = nullptr;

TEST_F(NativeSwapD3D11Test, ASwapWaitsForTheDeviceToFinish) {
  for (int swap = 0; swap < 3; ++swap) {
    const ComPtr<ID3D11Query> before = SubmitWork();
    PPCContext ctx = Context(kPcrA, kDevice);
    EXPECT_EQ(ErrorOf([&] { NativeSwap(ctx, base()); }), "") << swap;
    // The work before the swap is done when it returns: its query answers
    // without a flush.
    BOOL done = FALSE;
    EXPECT_EQ(backend_->context()->GetData(before.Get(), &done, sizeof(done), D3D11_ASYNC_GETDATA_DONOTFLUSH), S_OK)
        << swap;
    EXPECT_TRUE(done) << swap;
  }
  EXPECT_EQ(Word(kDevice + kDevicePacingWords + 12), 3u);
}

}  // namespace
}  // namespace qel::native::fence_test
