/*
 * Checks how the guest's current render target is chosen, described and bound again. A state
 * object holds registries keyed by guest address together with the current scope, colour and depth
 * addresses, and the tests set these directly. Describing needs no device, so made-up entries
 * serve there, told apart by their widths. Binding is tested on a real Direct3D 11 context on
 * Windows and skipped when no device can be created.
 */
#include <gtest/gtest.h>

#include "native_graphics/resources/native_guest_targets.h"

#ifdef _WIN32
#include <d3d11.h>
#include <wrl/client.h>
#endif

namespace qel::native {
namespace {

// The tag becomes a target pointer with no object behind it, so it may be tested or compared but
// never dereferenced. Height is half the width: 64 gives 64 by 32.
NativeGuestSurfaceEntry Entry(std::uintptr_t tag, std::uint32_t width) {
  NativeGuestSurfaceEntry entry;
  entry.target = reinterpret_cast<NativeBackendRenderTarget*>(tag);
  entry.format = 28;
  entry.sample_count = 4;
  entry.width = width;
  entry.height = width / 2;
  entry.auxiliary_reference = &entry;
  entry.auxiliary_value = 9;
  return entry;
}

TEST(GuestTargetsTest, DescriptionFollowsScopeThenColourThenDepth) {
  NativeGuestTargetState state;
  state.registered_targets[0x100] = Entry(1, 64);
  state.render_surfaces[0x200] = Entry(2, 128);
  state.render_surfaces[0x300] = Entry(3, 256);

  const NativeTargetDescription none = DescribeCurrentTargetLocked(state);
  EXPECT_EQ(none.present, 0u);
  // Even an empty description reports one sample, not zero.
  EXPECT_EQ(none.sample_count, 1u);

  state.current_colour_surface = 0x200;
  // Address 0x999 is in no registry. A scope that is set but unknown ends the search instead of
  // falling through to the colour surface.
  state.current_scope = 0x999;
  EXPECT_EQ(DescribeCurrentTargetLocked(state).present, 0u) << "an unknown scope hides the colour surface";

  state.current_scope = 0x100;
  NativeTargetDescription scope = DescribeCurrentTargetLocked(state);
  EXPECT_EQ(scope.width, 64u);
  EXPECT_EQ(scope.auxiliary_value, 0u) << "scopes carry no auxiliary values";

  // Zero means that no scope is current, which lets the colour surface through.
  state.current_scope = 0;
  NativeTargetDescription colour = DescribeCurrentTargetLocked(state);
  EXPECT_EQ(colour.width, 128u);
  EXPECT_EQ(colour.auxiliary_value, 9u);

  // Both surfaces are current now, and the width of 128 rather than 256 shows which one was
  // chosen. Depth counts once the colour address is zero.
  state.current_depth_surface = 0x300;
  EXPECT_EQ(DescribeCurrentTargetLocked(state).width, 128u) << "a colour surface wins over depth";
  state.current_colour_surface = 0;
  EXPECT_EQ(DescribeCurrentTargetLocked(state).width, 256u);
}

TEST(GuestTargetsTest, TheOpenSceneStandsForTheTargetOnlyWhenTheGuestHasNone) {
  struct Case {
    const char* name;
    std::uint32_t scope, colour, depth;
    std::uint32_t width;  // 0: nothing described
  };
  // The open scene, 512 wide, stands in only when the three addresses are all zero. An address
  // that is set but unknown gives an empty description, because the guest did name a target.
  const Case cases[] = {
      {"nothing current", 0, 0, 0, 512},
      {"a registered scope", 0x100, 0, 0, 64},
      {"an unknown scope", 0x999, 0, 0, 0},
      {"a known colour surface", 0, 0x200, 0, 128},
      {"an unknown colour surface", 0, 0x777, 0, 0},
      {"a known depth surface", 0, 0, 0x300, 256},
      {"an unknown depth surface", 0, 0, 0x777, 0},
  };
  for (const Case& c : cases) {
    // A fresh state for each case keeps one row's addresses out of the next.
    NativeGuestTargetState state;
    state.registered_targets[0x100] = Entry(1, 64);
    state.render_surfaces[0x200] = Entry(2, 128);
    state.render_surfaces[0x300] = Entry(3, 256);
    state.open_scene_surface = Entry(4, 512);
    state.current_scope = c.scope;
    state.current_colour_surface = c.colour;
    state.current_depth_surface = c.depth;
    const NativeTargetDescription description = DescribeCurrentTargetLocked(state);
    EXPECT_EQ(description.present, c.width != 0 ? 1u : 0u) << c.name;
    EXPECT_EQ(description.width, c.width) << c.name;
  }
  NativeGuestTargetState none;
  EXPECT_EQ(DescribeCurrentTargetLocked(none).present, 0u) << "no scene, nothing described";
}

TEST(GuestTargetsTest, RestoreWithoutAContextOnlyAdvancesTheEpoch) {
  std::uint64_t epoch = 4;
  NativeGuestTargetState state;
  // The state only points at the counter; the caller owns it and must keep it alive. No context is
  // set, so 4 becomes 5 and nothing is bound.
  state.bound_state_epoch = &epoch;
  RestoreGuestTargetsLocked(state);
  EXPECT_EQ(epoch, 5u);
}

#ifdef _WIN32
// Shares one device and context across the suite, so bindings outlast a single restore and can be
// read back from the context.
class GuestTargetsD3D11Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The result is not examined here: a failure leaves the device null, and SetUp then skips each
    // test.
    D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &device_, nullptr,
                      &context_);
  }
  static void TearDownTestSuite() {
    context_.Reset();
    device_.Reset();
  }
  void SetUp() override {
    if (!device_) GTEST_SKIP() << "no Direct3D 11 device";
  }

  static Microsoft::WRL::ComPtr<ID3D11RenderTargetView> View(UINT width) {
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = width;
    desc.Height = width;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.BindFlags = D3D11_BIND_RENDER_TARGET;
    Microsoft::WRL::ComPtr<ID3D11Texture2D> texture;
    Microsoft::WRL::ComPtr<ID3D11RenderTargetView> view;
    EXPECT_TRUE(SUCCEEDED(device_->CreateTexture2D(&desc, nullptr, &texture)));
    // The view keeps its own reference to the texture, so the local texture pointer may go away on
    // return.
    EXPECT_TRUE(SUCCEEDED(device_->CreateRenderTargetView(texture.Get(), nullptr, &view)));
    return view;
  }

  static ID3D11RenderTargetView* BoundTarget() {
    ID3D11RenderTargetView* view = nullptr;
    // This call adds a reference to the view it returns, which would leak without the release
    // below. Null means that nothing is bound in the first slot.
    context_->OMGetRenderTargets(1, &view, nullptr);
    if (view) view->Release();  // only the identity is compared
    return view;
  }

  static Microsoft::WRL::ComPtr<ID3D11Device> device_;
  static Microsoft::WRL::ComPtr<ID3D11DeviceContext> context_;
};

Microsoft::WRL::ComPtr<ID3D11Device> GuestTargetsD3D11Test::device_;
Microsoft::WRL::ComPtr<ID3D11DeviceContext> GuestTargetsD3D11Test::context_;

TEST_F(GuestTargetsD3D11Test, RestoreBindsTheGuestTargetsOnTheContext) {
  const auto scope_view = View(32);
  const auto colour_view = View(16);
  std::uint64_t epoch = 0;
  NativeGuestTargetState state;
  state.d3d11_context = context_.Get();
  state.bound_state_epoch = &epoch;
  NativeGuestSurfaceEntry scope;
  scope.render_target_view = scope_view.Get();
  scope.width = 32;
  // The texture is 32 by 32, so a viewport height of 24 can only have come from this entry.
  scope.height = 24;
  state.registered_targets[0x100] = scope;
  NativeGuestSurfaceEntry colour;
  colour.render_target_view = colour_view.Get();
  state.render_surfaces[0x200] = colour;

  state.current_scope = 0x100;
  RestoreGuestTargetsLocked(state);
  EXPECT_EQ(BoundTarget(), scope_view.Get());
  D3D11_VIEWPORT viewport{};
  // In and out: the room in the array going in, the number of viewports coming back.
  UINT count = 1;
  context_->RSGetViewports(&count, &viewport);
  EXPECT_EQ(viewport.Width, 32.0f);
  EXPECT_EQ(viewport.Height, 24.0f);

  state.current_scope = 0;
  state.current_colour_surface = 0x200;
  RestoreGuestTargetsLocked(state);
  EXPECT_EQ(BoundTarget(), colour_view.Get());

  state.current_colour_surface = 0x777;  // none current that the registries know
  RestoreGuestTargetsLocked(state);
  // An unknown surface must unbind the previous view, not leave the colour target from the last
  // restore in place.
  EXPECT_EQ(BoundTarget(), nullptr);
  // Each of the three restores advances the counter once, including the one that bound nothing.
  EXPECT_EQ(epoch, 3u);
}
#endif

}  // namespace
}  // namespace qel::native
