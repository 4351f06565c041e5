/*
 * Gives bridge tests a back end, a recorder and a recorder tap to run against, with guards for the
 * process-wide state those tests touch. The back end lends out one recorder that it owns and
 * builds surfaces and textures from the sizes in the descriptor. Its public counters show what was
 * called, and its public switches make submission, surface creation or fence import fail. The two
 * guards take their snapshot when constructed and restore it when destroyed, so they must exist
 * before a test changes anything.
 */
#pragma once

// A back end that counts what the bridge asks of it: frames, recorder
// requests, the publication copy, shared surfaces and fence signals. Its
// objects are plain records, so the portable bridge runs against it natively.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "native_graphics/native_bridge.h"
#include "native_graphics/native_bridge_devices.h"
#include "native_graphics/options/native_renderer_options.h"
#include "test_support/fake_render_backend.h"
#include "test_support/null_recorder.h"

namespace qel::native::testing {

class SceneTestTexture final : public NativeBackendTexture {
 public:
  SceneTestTexture(std::uint32_t width, std::uint32_t height) : width_(width), height_(height) {}
  std::uint32_t Width() const override { return width_; }
  std::uint32_t Height() const override { return height_; }

 private:
  std::uint32_t width_;
  std::uint32_t height_;
};

class SceneTestTarget final : public NativeBackendRenderTarget {
 public:
  SceneTestTarget(std::uint32_t width, std::uint32_t height) : width_(width), height_(height) {}
  std::uint32_t Width() const override { return width_; }
  std::uint32_t Height() const override { return height_; }
  // A target exposes no texture, so code that asks for one has to cope with null.
  NativeBackendTexture* Texture() override { return nullptr; }

 private:
  std::uint32_t width_;
  std::uint32_t height_;
};

// Both handles are numbers made from one id and name no system object. The first surface a back
// end makes has id 0x1000, which gives texture handle 0x1000 and fence handle 0x1001; the second
// has 0x2000 and 0x2001.
class SceneTestSurface final : public NativeBackendSharedSurface {
 public:
  SceneTestSurface(std::uint32_t width, std::uint32_t height, std::uint32_t format, std::uintptr_t id)
      : width_(width), height_(height), format_(format), id_(id) {}
  NativeSharedHandle TextureHandle() const override { return reinterpret_cast<NativeSharedHandle>(id_); }
  NativeSharedHandle FenceHandle() const override { return reinterpret_cast<NativeSharedHandle>(id_ + 1); }
  std::uint32_t Width() const override { return width_; }
  std::uint32_t Height() const override { return height_; }
  std::uint32_t Format() const override { return format_; }
  std::uint64_t FenceValue() const override { return fence_value; }

  // Public because SignalSharedSurface raises it directly; FenceValue then reports the last
  // signalled value, or 0 before the first signal.
  std::uint64_t fence_value = 0;

 private:
  std::uint32_t width_;
  std::uint32_t height_;
  std::uint32_t format_;
  std::uintptr_t id_;
};

// Records only the calls the bridge makes itself.
template <typename Base>
class CountingRecorder : public NullRecorderOver<Base> {
 public:
  void Draw(std::uint32_t, std::uint32_t) override { ++draws; }
  void CopyTexture(NativeBackendTexture& destination, NativeBackendTexture& source) override {
    copies.push_back({&destination, &source, nullptr});
  }
  void ResolveTarget(NativeBackendTexture& destination, NativeBackendRenderTarget& source) override {
    copies.push_back({&destination, nullptr, &source});
  }

  // Exactly one of the two sources is set: source_texture for a plain copy, source_target for a
  // resolve. The pointers own nothing, so compare them freely but dereference them only while the
  // objects live.
  struct Copy {
    NativeBackendTexture* destination;
    NativeBackendTexture* source_texture;
    NativeBackendRenderTarget* source_target;
  };
  // Kept in call order and never cleared here, so entries pile up over frames unless the test
  // empties it.
  std::vector<Copy> copies;
  std::uint64_t draws = 0;
};

using SceneTestRecorder = CountingRecorder<NativeBackendRecorder>;

// A recorder tap that only remembers where it points.
class ForwardingTap final : public CountingRecorder<NativeBackendRecorderTap> {
 public:
  // Draws and copies made on the tap land in the tap's own counts; they are not passed on to the
  // target.
  void SetTarget(NativeBackendRecorder* recorder) override { target = recorder; }
  NativeBackendRecorder* target = nullptr;
};

class SceneTestBackend : public FakeRenderBackend {
 public:
  explicit SceneTestBackend(std::string name = "scene-test") : FakeRenderBackend(std::move(name)) {}
  ~SceneTestBackend() override {
    // The flag is shared, so a test holding its own copy can still read it once the back end is
    // gone. Left null, destruction goes unreported.
    if (destroyed) *destroyed = true;
  }

  NativeBackendRecorder& Recorder(std::uint32_t index) override {
    // Checked before the count, so a refused index does not show up in recorder_requests.
    if (index != 0) throw std::runtime_error("one recorder");
    ++recorder_requests;
    return recorder;
  }
  std::uint32_t RecorderCount() const override { return 1; }
  void BeginFrame() override { ++begun; }
  void Submit() override {
    // Counted before the possible throw, so a failing submission still appears in the total. The
    // failure text stays set, and later submissions fail too until the test clears it.
    ++submitted;
    if (submit_failure) throw std::runtime_error(*submit_failure);
  }
  std::unique_ptr<NativeBackendSharedSurface> CreateSharedSurface(const NativeBackendTextureDesc& desc) override {
    // Refused requests count as well, and the count feeds the id: if the first request is refused,
    // the next surface gets 0x2000. Counting before use also keeps the id from being 0.
    ++surfaces_created;
    if (!shares) return nullptr;
    return std::make_unique<SceneTestSurface>(desc.width, desc.height, desc.format, 0x1000 * surfaces_created);
  }
  std::unique_ptr<NativeBackendTexture> OpenSharedTexture(NativeSharedHandle,
                                                          const NativeBackendTextureDesc& desc) override {
    // The handle is ignored; the result is a new record with the described size, not a view of the
    // surface behind the handle.
    return std::make_unique<SceneTestTexture>(desc.width, desc.height);
  }
  std::uint64_t SignalSharedSurface(NativeBackendSharedSurface& surface) override {
    ++signals;
    // The unchecked cast requires a surface of type SceneTestSurface, such as CreateSharedSurface
    // makes. The first signal returns 1, and each surface counts on its own.
    return ++static_cast<SceneTestSurface&>(surface).fence_value;
  }
  std::string PipelineCacheReport() override { return report; }
  // Hands the messages over and leaves the list empty, so a second call returns nothing unless the
  // test adds more.
  std::vector<std::string> ValidationMessages() override { return std::exchange(validation, {}); }
  bool ImportSharedFence(NativeSharedHandle handle, std::uint64_t value) override {
    // Recorded even when imports_fences is false, so a test can see the attempt that was turned
    // down.
    imported_fences.emplace_back(handle, value);
    return imports_fences;
  }

  // Lives inside the back end, so a reference from Recorder dies with it.
  SceneTestRecorder recorder;
  std::vector<std::pair<NativeSharedHandle, std::uint64_t>> imported_fences;
  bool imports_fences = true;
  std::uint64_t begun = 0;
  std::uint64_t submitted = 0;
  std::uint64_t recorder_requests = 0;
  std::uint64_t surfaces_created = 0;
  std::uint64_t signals = 0;
  bool shares = true;
  std::optional<std::string> submit_failure;
  std::string report;
  std::vector<std::string> validation;
  std::shared_ptr<std::atomic<bool>> destroyed;
};

// Installs device functions for one test and puts the previous ones back.
class ScopedBridgeDevices {
 public:
  // The setter returns the functions it replaces, and these are kept for the destructor. Nested
  // guards must end in reverse order, or an older set would be put back over the wrong one.
  explicit ScopedBridgeDevices(NativeBridgeDevices devices) : previous_(SetNativeBridgeDevices(std::move(devices))) {}
  ~ScopedBridgeDevices() { SetNativeBridgeDevices(std::move(previous_)); }
  // A copy would restore the same functions a second time.
  ScopedBridgeDevices(const ScopedBridgeDevices&) = delete;
  ScopedBridgeDevices& operator=(const ScopedBridgeDevices&) = delete;

 private:
  NativeBridgeDevices previous_;
};

// Puts the renderer options a test changes back afterwards.
class ScopedBridgeOptions {
 public:
  // The snapshot is taken by the member initialisers below, so declare the guard before the first
  // option is changed.
  ScopedBridgeOptions() = default;
  ~ScopedBridgeOptions() {
    FLAGS_qel_native_scene_backend_storage_().Set(scene_backend_);
    FLAGS_qel_native_backend_storage_().Set(backend_);
    FLAGS_qel_native_frame_operations_storage_() = frame_operations_;
    FLAGS_qel_native_geometry_workers_storage_() = geometry_workers_;
    FLAGS_qel_native_shader_bridge_storage_() = shader_bridge_;
    FLAGS_qel_native_seam_draws_storage_() = seam_draws_;
    FLAGS_qel_native_publish_frames_storage_() = publish_frames_;
    FLAGS_qel_native_preview_window_storage_() = preview_window_;
    FLAGS_qel_native_validate_wait_storage_() = validate_wait_;
    FLAGS_qel_native_fence_probe_storage_() = fence_probe_;
    FLAGS_qel_native_backend_preview_storage_() = backend_preview_;
    FLAGS_qel_native_backend_present_storage_() = backend_present_;
    FLAGS_qel_native_upload_megabytes_storage_() = upload_megabytes_;
    FLAGS_qel_native_cache_dir_storage_().Set(cache_dir_);
  }
  ScopedBridgeOptions(const ScopedBridgeOptions&) = delete;
  ScopedBridgeOptions& operator=(const ScopedBridgeOptions&) = delete;

 private:
  // An option is covered only if it has both a field here and a matching line in the destructor.
  std::string scene_backend_ = FLAGS_qel_native_scene_backend_storage_().Get();
  std::string backend_ = FLAGS_qel_native_backend_storage_().Get();
  std::int32_t frame_operations_ = FLAGS_qel_native_frame_operations_storage_();
  std::int32_t geometry_workers_ = FLAGS_qel_native_geometry_workers_storage_();
  bool shader_bridge_ = FLAGS_qel_native_shader_bridge_storage_();
  bool seam_draws_ = FLAGS_qel_native_seam_draws_storage_();
  bool publish_frames_ = FLAGS_qel_native_publish_frames_storage_();
  bool preview_window_ = FLAGS_qel_native_preview_window_storage_();
  bool validate_wait_ = FLAGS_qel_native_validate_wait_storage_();
  bool fence_probe_ = FLAGS_qel_native_fence_probe_storage_();
  bool backend_preview_ = FLAGS_qel_native_backend_preview_storage_();
  bool backend_present_ = FLAGS_qel_native_backend_present_storage_();
  std::int32_t upload_megabytes_ = FLAGS_qel_native_upload_megabytes_storage_();
  std::string cache_dir_ = FLAGS_qel_native_cache_dir_storage_().Get();
};

// A bridge that start-up has made ready for the given scene back end.
inline void MakeReady(Bridge& bridge, std::string scene_backend) {
  // The name is written before the ready flag, so a thread that sees the flag set also sees the
  // name.
  bridge.scene_backend_name = std::move(scene_backend);
  bridge.device_ready.store(true);
}

}  // namespace qel::native::testing
