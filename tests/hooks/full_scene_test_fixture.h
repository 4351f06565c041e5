/*
 * Lets a test run begin, end and output against one set of guest records without a real device.
 * SetUp commits the pages, writes the records big-endian and points the services at the members
 * below, so a test changes the next call by editing a record, a description or an option. The
 * services' callbacks count restores and submits, and tests raise indexed_draws themselves to
 * pretend that something was drawn.
 */
#pragma once

// Guest memory with a scene owner, its device and the clear globals, a
// recording back end and the scene state, for the full scene tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "guest_records_full_scene.h"
#include "kuv/byte_order.h"
#include "kuv/memory/memory.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/frame/native_full_scene.h"
#include "resources/surface_recording_backend.h"

namespace qel::native::full_scene_test {

using qel::demo::kDemoSceneColourSurfaceAddress;
using qel::demo::kDemoSceneDeviceSize;
using qel::demo::kDemoSceneOutputSurfaceAddress;
using qel::demo::kDemoSceneOwnerAddress;

// The device lives outside the demo's range in these tests.
inline constexpr std::uint32_t kTestDevice = 0x82020000;
inline constexpr std::uint32_t kOwner = kDemoSceneOwnerAddress;
// This is 0x82011100, also the address of kColourSurface. The tests describe surfaces through the
// descriptions map and store no surface record at that address.
inline constexpr std::uint32_t kSecondOwner = kDemoSceneOwnerAddress + 0x100;
inline constexpr std::uint32_t kColourSurface = kDemoSceneColourSurfaceAddress;
inline constexpr std::uint32_t kOutputSurface = kDemoSceneOutputSurfaceAddress;

// The generator's result type may be wider than 32 bits, though its values fit.
inline std::uint32_t Next(std::mt19937& random) { return static_cast<std::uint32_t>(random()); }

inline std::size_t CountOf(const std::string& text, const std::string& fragment) {
  std::size_t count = 0;
  // Moves on by one character after a hit, so overlapping hits count too: "aa" occurs twice in
  // "aaa".
  for (std::size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++count;
  return count;
}

class FullSceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Covers 0x82010000 to 0x8202FFFF, which holds the owners as well as the device.
    Commit(0x82010000, 0x20000);
    Commit(kGuestSceneClearColourAddress & ~0xFFFu, 0x1000);
    Commit(kGuestSceneClearDepthAddress & ~0xFFFu, 0x1000);
    SetOwner(kOwner, 1280, 720);
    SetWord(kTestDevice + kGuestDeviceColourSurfaceOffset, kColourSurface);
    // Gives 0.25, 0.5, 0.75 and 1, which floats hold exactly, so log lines can be compared as
    // text.
    for (int i = 0; i < 4; ++i) SetFloat(kGuestSceneClearColourAddress + 4 * i, 0.25f * static_cast<float>(i + 1));
    SetFloat(kGuestSceneClearDepthAddress, 1.0f);
    descriptions[kColourSurface] = {1280, 720, 0x18280186, 0};
    descriptions[kOutputSurface] = {1280, 720, 0x1A220186, 0};
    // A pointer, not a copy: later edits of the map take effect at the next call.
    services.surface_descriptions = &descriptions;
    services.backend = [this]() -> NativeRenderBackend& { return backend; };
    services.recorder = [this]() -> NativeBackendRecorder& { return backend.recorder; };
    services.restore_guest_targets = [this] { ++restores; };
    services.submit_frame = [this] { ++submits; };
    services.indexed_draw_count = [this] { return indexed_draws; };
  }

  void Commit(std::uint32_t address, std::uint32_t size) {
    // ASSERT_TRUE needs a function that returns void and leaves only this helper when it fails.
    ASSERT_TRUE(memory.LookupHeap(address)->AllocFixed(
        address, size, kuv::memory::kMemoryAllocationReserve | kuv::memory::kMemoryAllocationCommit,
        kuv::memory::kMemoryProtectRead | kuv::memory::kMemoryProtectWrite));
  }
  std::uint8_t* Host(std::uint32_t address) { return memory.TranslateVirtual(address); }
  void SetWord(std::uint32_t address, std::uint32_t value) { kuv::StoreBE32(Host(address), value); }
  std::uint32_t Word(std::uint32_t address) { return kuv::LoadBE32(Host(address)); }
  void SetFloat(std::uint32_t address, float value) { kuv::StoreBEFloat(Host(address), value); }
  float Float(std::uint32_t address) { return kuv::LoadBEFloat(Host(address)); }
  void SetOwner(std::uint32_t owner, std::uint32_t width, std::uint32_t height) {
    SetWord(owner + kSceneOwnerDeviceOffset, kTestDevice);
    SetWord(owner + kSceneOwnerWidthOffset, width);
    SetWord(owner + kSceneOwnerHeightOffset, height);
    SetWord(owner + kSceneOwnerOutputSurfaceOffset, kOutputSurface);
  }

  bool Begin(std::uint32_t owner = kOwner) {
    return BeginNativeFullSceneLocked(state, services, options, reader, owner);
  }
  bool End(std::uint32_t owner = kOwner, std::uint32_t resolve_mode = 1) {
    return EndNativeFullSceneLocked(state, services, options, reader, owner, resolve_mode);
  }
  bool Output(std::uint32_t owner = kOwner) { return PrepareOrdinaryOutputLocked(state, services, reader, owner); }

  // The member order matters. reader takes its base from memory when it is constructed, and state
  // is destroyed before backend, so the scenes' targets go while the back end still exists.
  kuv::memory::Memory memory;
  GuestReader reader{memory.virtual_membase(), &memory};
  testing::SurfaceBackend backend;
  NativeFullSceneState state;
  NativeGuestSurfaceDescriptions descriptions;
  NativeSceneServices services;
  NativeSceneOptions options;
  int restores = 0;
  int submits = 0;
  std::uint64_t indexed_draws = 0;
};

}  // namespace qel::native::full_scene_test
