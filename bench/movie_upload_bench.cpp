// A 1280x720 movie frame's upload from the decoder's captured locks (the
// owner, three locks checked against the planes' allocations, the rows
// packed, three texture updates) against packing the same rows and calling
// UpdateTexture directly on the same recorder (target: at most 1.15x). Run
// under Wine:
//   tools/wine-run.sh build/windows/bench/movie_upload_bench.exe

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bench_guest_world.h"
#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/draw/native_movie_upload.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "qelvane_image.h"
#include "scene_bench_world.h"
#include "test_support/guest_test_image.h"
#include "test_support/recorded_draw_fakes.h"

namespace qel::native {
namespace {

// Both benchmarks run over one shared Space, whose constructor writes the owner's guest words,
// fills the row memory, captures three plane locks and registers an allocation for each plane in
// the bridge. The first hands that capture to UploadNativeMoviePlanesLocked; the second walks the
// same locks itself and calls the backend's recorder directly.
constexpr std::uint32_t kOwner = 0x82100000;
constexpr std::uint32_t kPlanes[3] = {0x82101000, 0x82102000, 0x82103000};
constexpr std::uint32_t kRows = 0x82200000;
constexpr std::uint32_t kWidth = 1280;
constexpr std::uint32_t kHeight = 720;
// Wider than the 1280 visible columns, so 256 bytes of padding follow each row and a plane can't
// be copied as one block. The half-size planes use 768 for 640 columns.
constexpr std::uint32_t kPitch = 1536;

class UploadBackend final : public testing::FakeRenderBackend {
 public:
  std::unique_ptr<NativeBackendTexture> CreateTexture(const NativeBackendTextureDesc&, NativeByteSpan) override {
    return std::make_unique<testing::TestTexture>();
  }
  // The index is ignored: every caller gets the one recorder that the direct benchmark also uses.
  NativeBackendRecorder& Recorder(std::uint32_t) override { return recorder; }
  std::uint32_t RecorderCount() const override { return 1; }
  testing::NullRecorder recorder;
};

struct Space : qel::bench::GuestBenchWorld {
  Space() {
    Start(test::GuestTestImage(PPCFuncMappings));
    Commit(kRows, 0x600000);
    std::uint8_t* base = memory.virtual_membase();
    const auto word = [base](std::uint32_t address, std::uint32_t value) {
      kuv::StoreBE32(PPCHostAddress(base, address), value);
    };
    word(kOwner + 52, 0);
    word(kOwner + 56, kWidth);
    word(kOwner + 60, kHeight);
    for (std::uint32_t p = 0; p < 3; ++p) {
      word(kOwner + 20 + 8 * p, kPlanes[p]);
      // Rows start 0x200000 apart. The largest plane needs 1536 * 720 = 1105920 bytes, below the
      // 2097152 available, so the planes don't overlap.
      capture.locks.push_back({kPlanes[p], p == 0 ? kPitch : kPitch / 2, kRows + 0x200000 * p});
    }
    for (std::uint32_t i = 0; i < 0x600000; ++i) PPCHostAddress(base, kRows)[i] = static_cast<std::uint8_t>(i * 7);
    Bridge& bridge = BridgeInstance();
    // Held to the end of the constructor, so it covers both the backend assignment and the
    // allocation entries.
    BridgeLock lock(bridge);
    bridge.scene_backend = backend;
    for (std::uint32_t p = 0; p < 3; ++p) {
      NativeTextureAllocation allocation;
      allocation.width = p == 0 ? kWidth : kWidth / 2;
      allocation.height = p == 0 ? kHeight : kHeight / 2;
      allocation.format = 0x28000002;
      // Keyed by the same plane address that the owner words and the captured locks carry.
      ResourcesLocked(bridge).registries.texture_allocations[kPlanes[p]] = allocation;
    }
  }
  std::uint8_t* base() { return memory.virtual_membase(); }
  // Member initialisers run before the constructor body, so the backend exists when the body gives
  // it to the bridge.
  std::shared_ptr<UploadBackend> backend = std::make_shared<UploadBackend>();
  NativeMovieLockCapture capture;
};

Space& TheSpace() {
  static Space space;
  return space;
}

void BM_MovieFrameUpload(benchmark::State& state) {
  Space& space = TheSpace();
  Bridge& bridge = BridgeInstance();
  const GuestReader reader(space.base());
  for (auto _ : state) {
    // Taken inside the loop, so locking counts towards the upload's time.
    BridgeLock lock(bridge);
    UploadNativeMoviePlanesLocked(bridge, reader, kOwner, space.capture);
  }
}
BENCHMARK(BM_MovieFrameUpload)->Unit(benchmark::kMicrosecond);

// The rows packed and handed to UpdateTexture on the same recorder.
void BM_MovieFramePackedStraight(benchmark::State& state) {
  Space& space = TheSpace();
  testing::TestTexture texture;
  for (auto _ : state) {
    for (std::uint32_t p = 0; p < 3; ++p) {
      const std::uint32_t columns = p == 0 ? kWidth : kWidth / 2;
      const std::uint32_t rows = p == 0 ? kHeight : kHeight / 2;
      const NativeMovieLock& lock = space.capture.locks[p];
      const std::uint8_t* source = PPCHostAddress(space.base(), lock.rows);
      // A new buffer per plane, so allocation and zero fill are timed too: 921600 + 2 * 230400 =
      // 1382400 bytes an iteration.
      std::vector<std::uint8_t> packed(std::size_t{columns} * rows);
      for (std::uint32_t y = 0; y < rows; ++y) {
        // Drops the padding: row 1 of plane 0 is read at byte 1536 and written at byte 1280.
        std::memcpy(packed.data() + std::size_t{y} * columns, source + std::size_t{y} * lock.pitch, columns);
      }
      space.backend->recorder.UpdateTexture(texture, packed);
      benchmark::DoNotOptimize(packed.data());
    }
  }
}
BENCHMARK(BM_MovieFramePackedStraight)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qel::native
