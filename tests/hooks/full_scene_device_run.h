#pragma once

// One full scene on a real back end, as the scene hooks run it: begin
// (clear to the guest colour), end with a resolve and the capture; the
// capture's first pixel comes back as 0xRRGGBB.

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "hooks/full_scene_test_fixture.h"
#include "native_graphics/hooks/frame/scene_capture.h"
#include "test_support/temp_dir.h"

namespace qel::native::full_scene_test {

// 0.2, 0.4 and 0.6 land on whole bytes.
inline constexpr std::uint32_t kClearRgb = 0x336699;

class FullSceneDeviceTest : public FullSceneTest {
 protected:
  // Runs the scene on `device`; `capture_d3d11` reads surfaces with a
  // Direct3D 11 texture (empty on other back ends).
  std::uint32_t RunScene(NativeRenderBackend& device,
                         std::function<std::optional<std::vector<std::uint8_t>>(NativeRenderSurface&)> capture_d3d11) {
    SetOwner(kOwner, 64, 32);
    descriptions[kColourSurface] = {64, 32, 0x18280186, 0};
    SetFloat(kGuestSceneClearColourAddress, 0.2f);
    SetFloat(kGuestSceneClearColourAddress + 4, 0.4f);
    SetFloat(kGuestSceneClearColourAddress + 8, 0.6f);
    SetFloat(kGuestSceneClearColourAddress + 12, 1.0f);
    bool open = false;
    services.backend = [&device]() -> NativeRenderBackend& { return device; };
    services.recorder = [&device, &open]() -> NativeBackendRecorder& {
      if (!open) device.BeginFrame();
      open = true;
      return device.Recorder(0);
    };
    services.submit_frame = [&device, &open] {
      if (open) device.Submit();
      open = false;
    };
    services.capture_d3d11_surface = std::move(capture_d3d11);
    options.capture_prefix = (folder.path() / "scene").string();
    indexed_draws = 0;
    EXPECT_TRUE(Begin());
    ++indexed_draws;
    EXPECT_TRUE(End());
    services.submit_frame();
    std::ifstream file(folder.path() / "scene.1.bmp", std::ios::binary);
    const std::vector<std::uint8_t> bmp((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bmp.size() < 57) {
      ADD_FAILURE() << "no capture";
      return 0;
    }
    return std::uint32_t{bmp[56]} << 16 | std::uint32_t{bmp[55]} << 8 | bmp[54];
  }

  qel::test::TempDir folder;
};

}  // namespace qel::native::full_scene_test
