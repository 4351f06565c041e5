/*
 * Builds a Direct3D 11 back end over a device made here or one the caller already has, and gates
 * its frames and queries. Both factories end in the same constructor; they differ in owns_device,
 * which decides whether destruction clears the context. BeginFrame opens the frame that Recorder
 * insists on and Submit closes it, with frame_open_ as the shared state, so calls out of that
 * order throw. Queries and the wait for submitted work go straight to the device and context and
 * need no open frame.
 */
#include "native_graphics/backend/d3d11/native_d3d11_backend.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "native_graphics/backend/d3d11/native_d3d11_check.h"
#include "native_graphics/backend/native_backend_registry.h"
#include "native_graphics/backend/native_d3d_common.h"
#include "native_graphics/backend/native_display_lock.h"

namespace qel::native {
namespace {

// Asks for feature level 11_0 alone, so an adapter that cannot reach it fails here rather than
// later. The display mutex is held for one attempt and released on return, so a caller's retry
// takes it again.
HRESULT CreateDevice(D3D_DRIVER_TYPE driver, UINT flags, D3D11Ref<ID3D11Device>& device,
                     D3D11Ref<ID3D11DeviceContext>& context) {
  const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
  device.Reset();
  context.Reset();
  std::lock_guard display(NativeDisplayMutex());
  return D3D11CreateDevice(nullptr, driver, nullptr, flags, &level, 1, D3D11_SDK_VERSION, &device, nullptr, &context);
}

std::unique_ptr<NativeRenderBackend> CreateHardwareBackend() { return CreateNativeD3D11Backend({0, 0}); }
std::unique_ptr<NativeRenderBackend> CreateWarpBackend() { return CreateNativeD3D11Backend({1, 1}); }

}  // namespace

// Members initialise in declaration order, so device_ and context_ are already set when recorder_
// is built from their raw pointers. Keep them declared above recorder_ in the class.
D3D11Backend::D3D11Backend(D3D11Ref<ID3D11Device> device, D3D11Ref<ID3D11DeviceContext> context, bool owns_device,
                           bool debug_layer_missing)
    : device_(std::move(device)),
      context_(std::move(context)),
      recorder_(std::make_unique<D3D11Recorder>(device_.Get(), context_.Get())),
      debug_layer_missing_(debug_layer_missing),
      owns_device_(owns_device) {}

D3D11Backend::~D3D11Backend() {
  // An adopted context belongs to the renderer, whose bindings stay.
  if (owns_device_ && context_) context_->ClearState();
}

std::unique_ptr<NativeRenderBackend> CreateNativeD3D11Backend(const NativeD3D11Options& options) {
  // Only the exact value 1 switches an option on; 0, 2 or 255 all mean hardware without the debug
  // layer.
  const D3D_DRIVER_TYPE driver = options.warp == 1 ? D3D_DRIVER_TYPE_WARP : D3D_DRIVER_TYPE_HARDWARE;
  const bool debug = options.debug_layer == 1;
  D3D11Ref<ID3D11Device> device;
  D3D11Ref<ID3D11DeviceContext> context;
  HRESULT result = CreateDevice(driver, debug ? D3D11_CREATE_DEVICE_DEBUG : 0, device, context);
  bool debug_layer_missing = false;
  // Any failure with the debug flag leads to one retry without it, since a machine lacking the SDK
  // layers refuses the flag. If the retry fails too, its code is the one reported.
  if (FAILED(result) && debug) {
    debug_layer_missing = true;
    result = CreateDevice(driver, 0, device, context);
  }
  CheckD3D11Result(result, "device creation");
  return std::make_unique<D3D11Backend>(std::move(device), std::move(context), true, debug_layer_missing);
}

std::unique_ptr<NativeRenderBackend> AdoptNativeD3D11Backend(ID3D11Device* device, ID3D11DeviceContext* context) {
  if (device == nullptr || context == nullptr) {
    throw std::runtime_error("adopting a D3D11 backend needs a device and its immediate context");
  }
  return std::make_unique<D3D11Backend>(D3D11Ref<ID3D11Device>(device), D3D11Ref<ID3D11DeviceContext>(context), false,
                                        false);
}

void RegisterD3D11Backends() {
  static bool registered = false;
  if (registered) return;
  RegisterNativeRenderBackend("d3d11", &CreateHardwareBackend);
  RegisterNativeRenderBackend("d3d11-warp", &CreateWarpBackend);
  registered = true;
}

ID3D11Device* NativeD3D11Device(NativeRenderBackend* backend) {
  auto* native = dynamic_cast<D3D11Backend*>(backend);
  return native != nullptr ? native->device() : nullptr;
}

std::uint32_t ToD3D11Topology(std::uint32_t topology) {
  // Direct3D 11 and 12 share the primitive topology numbers.
  return NativePrimitiveTopology(topology);
}

bool D3D11Backend::SupportsSampleCount(std::uint32_t format, std::uint32_t sample_count) {
  // One sample is accepted without asking the device about the format. Of the rest only 2 and 4
  // are looked up, so 0 and 8 give false, and zero quality levels means the format lacks that
  // count.
  if (sample_count == 1) return true;
  if (sample_count != 2 && sample_count != 4) return false;
  UINT levels = 0;
  const HRESULT result =
      device_->CheckMultisampleQualityLevels(static_cast<DXGI_FORMAT>(format), sample_count, &levels);
  return SUCCEEDED(result) && levels > 0;
}

std::unique_ptr<NativeBackendQuery> D3D11Backend::CreateQuery(NativeBackendQueryKind kind) {
  if (kind != NativeBackendQueryKind::Occlusion) {
    throw std::runtime_error("only occlusion queries are implemented in the D3D11 backend");
  }
  D3D11_QUERY_DESC desc{};
  desc.Query = D3D11_QUERY_OCCLUSION;
  D3D11Ref<ID3D11Query> query;
  CheckD3D11Result(device_->CreateQuery(&desc, &query), "query creation");
  return std::make_unique<D3D11Query>(std::move(query));
}

bool D3D11Backend::ReadQuery(NativeBackendQuery& query, NativeWritableByteSpan result) {
  if (result.size() < sizeof(std::uint64_t)) throw std::runtime_error("an occlusion query result needs 8 bytes");
  auto* native = dynamic_cast<D3D11Query*>(&query);
  if (native == nullptr) throw std::runtime_error("ReadQuery was given a query from another backend");
  std::uint64_t samples = 0;
  // Polls without waiting or flushing. S_FALSE (not ready yet) and error codes both return false
  // and leave the caller's bytes untouched.
  if (context_->GetData(native->query.Get(), &samples, sizeof(samples), D3D11_ASYNC_GETDATA_DONOTFLUSH) != S_OK) {
    return false;
  }
  std::memcpy(result.data(), &samples, sizeof(samples));
  return true;
}

NativeBackendRecorder& D3D11Backend::Recorder(std::uint32_t index) {
  if (!frame_open_) throw std::runtime_error("the D3D11 backend has no frame open; call BeginFrame first");
  if (index != 0) throw std::runtime_error("D3D11 has one immediate context and so one recorder");
  return *recorder_;
}

void D3D11Backend::BeginFrame() {
  if (frame_open_) throw std::runtime_error("a D3D11 frame is already open");
  // Reset comes before the flag, so a throw from ResetFrame leaves the frame closed.
  recorder_->ResetFrame();
  frame_open_ = true;
}

// Closes the frame and nothing more: the commands went to the immediate context as they were
// recorded, and no flush happens here.
void D3D11Backend::Submit() {
  if (!frame_open_) throw std::runtime_error("Submit with no frame open");
  frame_open_ = false;
}

bool D3D11Backend::WaitForSubmittedWork(std::uint32_t timeout_ms) {
  // An event query ends after every command issued before it; GetData
  // flushes the context on the way.
  D3D11_QUERY_DESC desc{};
  desc.Query = D3D11_QUERY_EVENT;
  D3D11Ref<ID3D11Query> query;
  CheckD3D11Result(device_->CreateQuery(&desc, &query), "event query creation");
  context_->End(query.Get());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  BOOL done = FALSE;
  // The first poll precedes the deadline check, so a timeout of 0 still reports work that is
  // already finished. An error code counts as not done and ends in false at the deadline.
  while (context_->GetData(query.Get(), &done, sizeof(done), 0) != S_OK || !done) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    Sleep(1);
  }
  return true;
}

}  // namespace qel::native
