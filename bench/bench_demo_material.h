#pragma once

// The demo's image in benchmark guest memory (its function table and base
// file) and the geometry of a group drawn with the demo's material: what
// the static-group benchmarks run the eligibility test over.

#include <cstring>
#include <vector>

#include "bench_guest_world.h"
#include "guest_records.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/draw/native_static_group_eligibility.h"
#include "qelvane_image.h"

namespace qel::bench {

struct DemoImageWorld : GuestBenchWorld {
  DemoImageWorld() {
    kuv::PPCImageInfo info;
    info.image_base = qel::demo::kImageBase;
    info.image_size = qel::demo::kImageSize;
    info.code_base = qel::demo::kCodeBase;
    info.code_size = qel::demo::kCodeSize;
    info.func_mappings = PPCFuncMappings;
    Start(info);
    const std::vector<std::uint8_t> file = qel::demo::BuildDemoBaseFile(0, 0);
    std::memcpy(PPCHostAddress(memory.virtual_membase(), qel::demo::kImageBase), file.data(), file.size());
  }
};

inline qel::native::NativeGroupGeometry DemoMaterialGeometry(const qel::native::GuestReader& reader) {
  const auto record =
      qel::native::ReadNativeActivationRecord(reader, qel::demo::kDemoMaterialAddress, qel::demo::kDemoDeviceAddress);
  return {qel::demo::kImageBase + 0x100, qel::demo::kImageBase + 0x200, qel::demo::kImageBase + 0x300, 32, 6,
          qel::demo::kDemoMaterialAddress, record.vertex_shader};
}

}  // namespace qel::bench
