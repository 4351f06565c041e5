// Runs in an executable that delay-loads D3D11CreateDevice with the guard's
// hook installed, as the program does. Each case is its own process, so the
// export starts unbound in each.

#include <windows.h>

#include <d3d11.h>
#include <delayimp.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "kuv/cvar.h"
#include "native_graphics/presentation/native_delay_load_guard.h"

namespace qel::native {
// Declared outside the unnamed namespace so that it names the program's hook; inside, it would
// declare a different function.
FARPROC WINAPI DelayLoadNotifyHook(unsigned notification, PDelayLoadInfo info);

namespace {

// Success without a device becomes E_POINTER, so S_OK from here means that a device was really
// made.
HRESULT CreateWarpDevice() {
  Microsoft::WRL::ComPtr<ID3D11Device> device;
  const HRESULT result = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_WARP, nullptr, 0, nullptr, 0,
                                           D3D11_SDK_VERSION, &device, nullptr, nullptr);
  return SUCCEEDED(result) && !device ? E_POINTER : result;
}

// The hook refuses by throwing through the delayed call, so the refusal arrives here as an
// exception and not as a result code.
std::string ErrorOfCreate() {
  try {
    const HRESULT result = CreateWarpDevice();
    return "no error (0x" + std::to_string(static_cast<unsigned long>(result)) + ")";
  } catch (const std::runtime_error& error) {
    return error.what();
  }
}

class DelayLoadHook : public ::testing::Test {
 protected:
  // The setting belongs to the whole process, so it is put back after each test.
  void TearDown() override { kuv::cvar::ResetToDefault("qel_native_scene_backend"); }
};

TEST_F(DelayLoadHook, IsTheExecutablesNotificationHook) {
  EXPECT_EQ(__pfnDliNotifyHook2, &DelayLoadNotifyHook);
  // This lookup does not load the module, so asking leaves the state unchanged.
  EXPECT_EQ(GetModuleHandleW(L"d3d11.dll"), nullptr) << "d3d11.dll is loaded only by the first call";
}

TEST_F(DelayLoadHook, ADirect3D12RunIsRefusedEveryTime) {
  ASSERT_TRUE(kuv::cvar::SetFlagByName("qel_native_scene_backend", "d3d12_warp"));
  EXPECT_EQ(ErrorOfCreate(), kDelayLoadGuardRefusal);
  EXPECT_EQ(ErrorOfCreate(), kDelayLoadGuardRefusal) << "the export stays unbound";
}

TEST_F(DelayLoadHook, ADirect3D11RunBindsAndKeepsTheBinding) {
  ASSERT_TRUE(kuv::cvar::SetFlagByName("qel_native_scene_backend", "d3d11"));
  EXPECT_EQ(CreateWarpDevice(), S_OK);
  // The order matters: the first call bound the export under d3d11, so the later switch to d3d12
  // no longer reaches the hook.
  ASSERT_TRUE(kuv::cvar::SetFlagByName("qel_native_scene_backend", "d3d12"));
  EXPECT_EQ(CreateWarpDevice(), S_OK) << "a bound export is not asked about again";
}

}  // namespace
}  // namespace qel::native
