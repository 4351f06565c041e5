/*
 * Paints a subclassed window from a timer message or a UI ticker, both of which end in Paint. A
 * paint composes the image and overlay inside a consume callback, into either a shared surface or
 * the presenter's back buffer. The back buffer is presented inside that callback, the shared
 * surface by the backend after it returns. The outcome then drives the pacing statistics and the
 * next interval. An exception derived from std::exception during a paint stops the surface for
 * good. The painting flag links Stop to the paint: a Stop that arrives in mid-paint only detaches
 * the window, and the paint releases the resources on its way out.
 */
#include "native_graphics/presentation/native_host_surface.h"

#include <commctrl.h>
#include <wrl/client.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "input_latency/paint_latency.h"
#include "kuv/logging.h"
#include "kuv/utf8_path.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/presentation/native_d3d11_compositor.h"
#include "native_graphics/presentation/native_d3d11_presenter.h"
#include "native_graphics/presentation/native_host_surface_capture.h"
#include "native_graphics/presentation/native_presented_frames.h"

namespace qel::native {
namespace {

constexpr UINT kActiveIntervalMs = 16;
constexpr UINT kIdleIntervalMs = 250;
constexpr std::int64_t kPacingWindowNs = 5'000'000'000;

spdlog::logger& Core() { return *kuv::GetLogger("core"); }

// Steady clock, so changes to the system time cannot distort intervals or the capture delay.
std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double MsSince(std::int64_t start_ns) { return static_cast<double>(NowNs() - start_ns) / 1'000'000.0; }

// GetModuleHandleW only finds a module that is already loaded; it neither loads it nor adds a
// reference. The answer goes into log lines and steers nothing.
bool XenosLoaded() { return GetModuleHandleW(L"kuvgpu-xenos.dll") != nullptr; }

NativeHostSurfaceBackendFactory& FactorySlot() {
  static NativeHostSurfaceBackendFactory factory;
  return factory;
}

// Clears the flag on every way out of a paint.
struct PaintingScope {
  bool& painting;
  explicit PaintingScope(bool& flag) : painting(flag) { painting = true; }
  ~PaintingScope() { painting = false; }
};

}  // namespace

// Takes effect for surfaces that have no backend yet and have not given up; a surface that already
// asked its factory does not ask again.
void SetNativeHostSurfaceBackendFactory(NativeHostSurfaceBackendFactory factory) {
  FactorySlot() = std::move(factory);
}

std::shared_ptr<NativeHostSurface> NativeHostSurface::Create(HWND window, Overlay overlay, Dispatcher dispatcher) {
  auto surface = std::make_shared<NativeHostSurface>(Token{}, window, std::move(overlay));
  // Can only be set once a shared_ptr exists, so it follows the constructor. Until then
  // SubclassProcedure fails to lock it and passes messages on.
  surface->weak_self_ = surface;
  if (dispatcher) {
    // The constructor has already started the window timer; without this the ticker and the timer
    // would both drive paints.
    KillTimer(window, reinterpret_cast<UINT_PTR>(surface.get()));
    std::weak_ptr<NativeHostSurface> weak = surface;
    // The callback holds a weak reference because the surface owns the ticker; a strong one would
    // form a cycle and the destructor would never run. The bridge user below follows the same
    // rule.
    surface->ticker_ = std::make_unique<NativeUiTicker>(dispatcher, [weak] {
      if (const std::shared_ptr<NativeHostSurface> alive = weak.lock()) alive->Paint();
    });
  }
  surface->bridge_user_ = NativeBridgeUser("the host surface", [weak = std::weak_ptr<NativeHostSurface>(surface)] {
    if (const std::shared_ptr<NativeHostSurface> alive = weak.lock()) alive->Stop();
  });
  return surface;
}

NativeHostSurface::NativeHostSurface(Token, HWND window, Overlay overlay)
    : window_(window), overlay_(std::move(overlay)), created_ns_(NowNs()) {
  // Tests overlay_, not the parameter, which was moved from in the initializer list. The thread
  // check matters because a window can only be subclassed from its own thread.
  if (window == nullptr || IsWindow(window) == FALSE ||
      GetWindowThreadProcessId(window, nullptr) != GetCurrentThreadId() || !overlay_) {
    window_ = nullptr;
    throw std::runtime_error("native host surface requires owned UI-thread window and overlay callback");
  }
  if (FLAGS_qel_native_host_capture_after_ms_storage_() < 0) {
    window_ = nullptr;
    throw std::runtime_error("native host capture delay must be nonnegative");
  }
  // The object's address is both the subclass identifier and the timer identifier, so several
  // surfaces cannot collide and Stop can rebuild the value from this.
  const auto self = reinterpret_cast<UINT_PTR>(this);
  if (SetWindowSubclass(window, &NativeHostSurface::SubclassProcedure, self, reinterpret_cast<DWORD_PTR>(this)) ==
      FALSE) {
    window_ = nullptr;
    throw std::runtime_error("native host window subclass failed");
  }
  if (SetTimer(window, self, kActiveIntervalMs, nullptr) == 0) {
    // The destructor does not run after a throwing constructor, so the subclass has to go here or
    // the window would keep a pointer to a dead object.
    RemoveWindowSubclass(window, &NativeHostSurface::SubclassProcedure, self);
    window_ = nullptr;
    throw std::runtime_error("native host timer failed");
  }
}

// The bridge registration goes first, then Stop detaches the window and normally releases the
// resources, which leaves the later resets with little to do. fit_blit_ was built from backend_'s
// raw pointer and is therefore destroyed before it.
NativeHostSurface::~NativeHostSurface() {
  bridge_user_.Release();
  Stop();
  ticker_.reset();
  compositor_.reset();
  shared_.Release();
  fit_blit_.reset();
  backend_.reset();
  presenter_.reset();
}

LRESULT CALLBACK NativeHostSurface::SubclassProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                                      UINT_PTR identifier, DWORD_PTR reference) {
  // The subclass is removed before the surface goes, so the reference is
  // live here; the weak reference tells whether it is still owned.
  const std::shared_ptr<NativeHostSurface> surface = reinterpret_cast<NativeHostSurface*>(reference)->weak_self_.lock();
  if (!surface) return DefSubclassProc(window, message, wparam, lparam);
  // Other timers of the same window fall through to the next procedure. The local shared_ptr keeps
  // the surface alive for the whole paint, even if its owner drops it meanwhile.
  if (message == WM_TIMER && wparam == identifier) {
    surface->Paint();
    return 0;
  }
  // This is the last message a window receives, so the subclass and timer must come off now. Stop
  // clears window_, and the message still travels on afterwards.
  if (message == WM_NCDESTROY) surface->Stop();
  return DefSubclassProc(window, message, wparam, lparam);
}

// A null window_ means detached, which makes a second call skip this block. stopped_ is left
// alone: it reports an error stop, not an ordinary one.
void NativeHostSurface::Stop() {
  if (ticker_) ticker_->Stop();
  if (window_ != nullptr) {
    const auto self = reinterpret_cast<UINT_PTR>(this);
    KillTimer(window_, self);
    RemoveWindowSubclass(window_, &NativeHostSurface::SubclassProcedure, self);
    window_ = nullptr;
  }
  // During a paint the device objects are still in use further up the stack. PaintSteps or
  // StopAfterError releases them once it sees the null window_.
  if (!painting_) ReleaseResources();
}

void NativeHostSurface::Paint() {
  // painting_ turns away a nested paint, which can occur if the overlay pumps messages and a timer
  // message arrives.
  if (painting_ || stopped_ || window_ == nullptr || IsIconic(window_) != FALSE) return;
  RECT client{};
  if (GetClientRect(window_, &client) == FALSE || client.right - client.left <= 0 ||
      client.bottom - client.top <= 0) {
    return;
  }
  // Declared outside the try block so that the flag is still set while the catch handler runs
  // StopAfterError.
  PaintingScope scope(painting_);
  const auto width = static_cast<std::uint32_t>(client.right - client.left);
  const auto height = static_cast<std::uint32_t>(client.bottom - client.top);
  const bool timings = FLAGS_qel_native_host_timings_storage_();
  const std::int64_t paint_start_ns = timings ? NowNs() : 0;
  PaintResults results;
  try {
    PaintSteps(width, height, timings, paint_start_ns, results);
  } catch (const std::exception& error) {
    StopAfterError(error.what());
  }
}

void NativeHostSurface::PaintSteps(std::uint32_t width, std::uint32_t height, bool timings,
                                   std::int64_t paint_start_ns, PaintResults& results) {
  // Runs before the consume call, so the factory is not invoked inside its callback.
  OfferBackend();
  latency::PaintLatencyMarks marks;
  latency_marks_ = &marks;
  // latency_marks_ points at a local of this function; this guard nulls it on return and on
  // exceptions alike, so no dangling pointer stays in the surface.
  struct Forget {
    latency::PaintLatencyMarks*& marks;
    ~Forget() { marks = nullptr; }
  } forget{latency_marks_};
  const bool visited = ConsumePresentedFrameLocked(
      [&](ID3D11Device& device, ID3D11DeviceContext& context, ID3D11ShaderResourceView& image,
          std::uint64_t sequence, NativeFrameKind, const NativeDisplayGamma* gamma) {
        results.sequence = sequence;
        marks.Acquired(sequence);
        FrameStep(device, context, &image, gamma, width, height, timings, paint_start_ns, results);
      });
  // With no frame to visit, the same step runs with a null image and gives black plus overlay.
  // results.sequence stays 0, which UpdatePacing reads as no image.
  if (!visited) {
    ConsumePresentedContextLocked([&](ID3D11Device& device, ID3D11DeviceContext& context) {
      FrameStep(device, context, nullptr, nullptr, width, height, timings, paint_start_ns, results);
    });
  }
  if (results.backend_path) {
    marks.BeforePresent();
    // Replaces the provisional true that FrameStep stored. A false result with failed() also false
    // keeps the backend for the next paint; only failed() makes the surface give it up.
    results.presented = fit_blit_->Present(window_, width, height, results.frame,
                                           FLAGS_qel_native_vsync_storage_() ? 1 : 0);
    if (!results.presented && fit_blit_->failed()) {
      backend_given_up_ = true;
      Core().info("Native host surface: the backend could not present this window; falling back to D3D11 for the "
                  "rest of the run");
    } else if (results.presented && !backend_announced_) {
      backend_announced_ = true;
      Core().info("Native host surface: this window is presented by the backend from its own device, outside the "
                  "renderer's context lock");
    }
  }
  if (results.presented) marks.Presented(composed_frames_, std::nullopt);
  UpdatePacing(timings, results);
  // Stop ran during this paint, for instance from the overlay, and left the release to us.
  // Returning here also keeps AdaptInterval from calling SetTimer with a null window, which would
  // create a timer tied to no window.
  if (window_ == nullptr) {
    ReleaseResources();
    return;
  }
  AdaptInterval(results.presented);
}

// The factory gets one chance per surface: null or a standard exception sets backend_given_up_. If
// no factory is installed yet, nothing is recorded and the next paint looks again.
void NativeHostSurface::OfferBackend() {
  if (backend_ || backend_given_up_) return;
  const NativeHostSurfaceBackendFactory& factory = FactorySlot();
  if (!factory) return;
  try {
    std::unique_ptr<NativeRenderBackend> made = factory();
    if (made) {
      backend_ = std::move(made);
    } else {
      backend_given_up_ = true;
    }
  } catch (const std::exception& error) {
    backend_given_up_ = true;
    Core().info("Native host surface: no presenting backend ({}); using the D3D11 presenter", error.what());
  }
}

void NativeHostSurface::FrameStep(ID3D11Device& device, ID3D11DeviceContext& context,
                                  ID3D11ShaderResourceView* image, const NativeDisplayGamma* gamma,
                                  std::uint32_t width, std::uint32_t height, bool timings,
                                  std::int64_t paint_start_ns, PaintResults& results) {
  // Measured from the start of the paint, so it includes OfferBackend as well as the wait for the
  // consume callback.
  if (timings) results.acquire_ms = MsSince(paint_start_ns);
  NativeRenderBackend* offered = backend_given_up_ ? nullptr : backend_.get();
  bool backend_path = false;
  if (offered != nullptr && shared_.Ensure(device, width, height)) {
    if (!fit_blit_) fit_blit_ = std::make_unique<NativeFitBlit>(offered);
    backend_path = !fit_blit_->failed();
  } else if (offered != nullptr && !no_shared_surface_logged_) {
    // Said once: without it a missing sharing capability looks like a
    // missing back end.
    no_shared_surface_logged_ = true;
    Core().info(
        "Native host surface: the D3D11 presenter presents this window (this device cannot share a surface with the "
        "{} back end)",
        offered->Name());
  }
  // Created only when the D3D11 path is needed, either from the first paint or after the backend
  // has been given up.
  if (!backend_path && !presenter_) presenter_ = std::make_unique<NativeD3D11Presenter>(window_, &device, &context);
  if (!compositor_) compositor_ = std::make_unique<NativeFrameCompositor>(&device);

  ID3D11RenderTargetView* target = nullptr;
  if (backend_path) {
    target = shared_.view();
  } else {
    // Leaving here keeps composed and presented false: pacing restarts without counting an
    // occlusion, and the surface drops to the idle interval.
    if (!presenter_->Resize(width, height)) return;
    target = presenter_->back_buffer_view();
  }
  if (image != nullptr) {
    compositor_->Draw(&context, image, target, true, gamma);
  } else {
    // The overlay draws into whatever target is bound, so the black path has to bind one itself
    // after clearing the state.
    context.ClearState();
    const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    context.ClearRenderTargetView(target, black);
    context.OMSetRenderTargets(1, &target, nullptr);
  }
  overlay_(width, height);
  // The overlay can call Stop. The window is then detached, so the frame is neither counted nor
  // presented.
  if (window_ == nullptr) return;
  ++composed_frames_;
  // Taken before presenting, while the target still holds this frame with its overlay.
  CaptureIfDue(context, *target, image != nullptr);

  const std::int64_t present_start_ns = timings ? NowNs() : 0;
  results.composed = true;
  if (backend_path) {
    // Comes after the last draw into the shared surface, and Frame() is read after the signal. The
    // result is stored so that PaintSteps can present once this callback has returned.
    shared_.Signal(context);
    results.frame = shared_.Frame();
    results.backend_path = true;
    results.presented = true;
  } else {
    if (latency_marks_ != nullptr) latency_marks_->BeforePresent();
    results.presented = presenter_->Present(FLAGS_qel_native_vsync_storage_() ? 1 : 0);
  }
  // On the backend path this covers only the signal and the frame description, since fit_blit_
  // presents later in PaintSteps.
  if (timings) results.present_ms = MsSince(present_start_ns);

  if (composed_frames_ < 4 || (image != nullptr && !first_image_logged_)) {
    Core().info("Native host frame: count={}, image={}, presented={}, Xenos_loaded={}", composed_frames_,
                image != nullptr, results.presented, XenosLoaded());
    if (image != nullptr) first_image_logged_ = true;
  }
}

// Writes at most one capture per surface, from the third composed frame on and once the configured
// delay since construction has passed. Each throw here reaches Paint's handler and so stops the
// surface, which means a failed capture is not retried.
void NativeHostSurface::CaptureIfDue(ID3D11DeviceContext& context, ID3D11RenderTargetView& target, bool image) {
  const std::string path_text = FLAGS_qel_native_host_capture_storage_().Get();
  if (path_text.empty() || captured_ || composed_frames_ < 3) return;
  const std::int64_t age_ms = (NowNs() - created_ns_) / 1'000'000;
  if (age_ms < FLAGS_qel_native_host_capture_after_ms_storage_()) return;
  if (!image && FLAGS_qel_native_host_capture_require_image_storage_()) return;

  const std::filesystem::path path = kuv::PathFromUtf8(path_text);
  // An existing file is never overwritten by choice: finding one counts as an error.
  if (std::filesystem::exists(path)) throw std::runtime_error("native host capture path exists");
  std::vector<std::uint8_t> bmp;
  {
    // The presenter cannot resize while a back-buffer reference is held.
    Microsoft::WRL::ComPtr<ID3D11Resource> resource;
    target.GetResource(&resource);
    Microsoft::WRL::ComPtr<ID3D11Texture2D> texture;
    if (!resource || FAILED(resource.As(&texture))) {
      throw std::runtime_error("native host capture target is not a texture");
    }
    bmp = CaptureNativeSurface(context, texture.Get());
  }
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bmp.data()), static_cast<std::streamsize>(bmp.size()));
  // Closing first flushes the buffer, so the check below also catches a write that fails only at
  // the end.
  file.close();
  if (!file) throw std::runtime_error("native host capture write failed");
  captured_ = true;
  Core().info("Native host GPU capture: {}; elapsed_ms={}, image={}, Xenos_loaded={}", path_text, age_ms, image,
              XenosLoaded());
}

// Gathers statistics over runs of presented paints and logs them about every five seconds. Turning
// timings off clears everything, the occlusion count included.
void NativeHostSurface::UpdatePacing(bool timings, const PaintResults& results) {
  Pacing& p = pacing_;
  if (!timings) {
    p = Pacing{};
    return;
  }
  if (!results.presented) {
    // Only the occlusion count survives an unpresented paint. Dropping last_present_ns keeps the
    // hidden time from appearing as one huge interval later.
    const std::uint64_t occluded = p.occluded;
    p = Pacing{};
    p.occluded = occluded;
    if (!results.composed) return;
    ++p.occluded;
    // Logs counts 1, 2 and 3, then powers of two: 8 & 7 is 0 and is logged, 6 & 5 is 4 and stays
    // silent.
    if (p.occluded < 4 || (p.occluded & (p.occluded - 1)) == 0) {
      Core().info("Native host pacing unavailable: DXGI occluded, count={}, acquire_isolate_ms={}, present_ms={} "
                  "(game FPS is not visible delivery)",
                  p.occluded, results.acquire_ms, results.present_ms);
    }
    return;
  }
  const std::int64_t now = NowNs();
  if (p.last_present_ns != 0) {
    const double interval = static_cast<double>(now - p.last_present_ns) / 1'000'000.0;
    p.interval_total_ms += interval;
    p.interval_max_ms = std::max(p.interval_max_ms, interval);
    ++p.intervals;
  }
  p.last_present_ns = now;
  if (p.window_start_ns == 0) p.window_start_ns = now;
  // Sequence 0 means no image on that side, so nothing is compared. Going from 10 to 13 adds two
  // skipped frames, 10 to 10 adds one repeat, and a lower number adds neither.
  if (results.sequence != 0 && p.last_sequence != 0) {
    if (results.sequence == p.last_sequence) {
      ++p.repeated_images;
    } else if (results.sequence > p.last_sequence) {
      p.skipped_sequences += results.sequence - p.last_sequence - 1;
    }
  }
  p.last_sequence = results.sequence;
  ++p.samples;
  p.acquire_total_ms += results.acquire_ms;
  p.acquire_max_ms = std::max(p.acquire_max_ms, results.acquire_ms);
  p.present_total_ms += results.present_ms;
  p.present_max_ms = std::max(p.present_max_ms, results.present_ms);
  if (now - p.window_start_ns < kPacingWindowNs) return;

  const double samples = static_cast<double>(p.samples);
  Core().info(
      "Native host pacing: samples={}, interval_avg_ms={}, interval_max_ms={}, acquire_isolate_avg_ms={}, "
      "acquire_isolate_max_ms={}, present_avg_ms={}, present_max_ms={}, repeated_images={}, skipped_sequences={} "
      "(CPU Present return cadence, not scanout timestamps)",
      p.samples, p.intervals == 0 ? 0.0 : p.interval_total_ms / static_cast<double>(p.intervals), p.interval_max_ms,
      p.acquire_total_ms / samples, p.acquire_max_ms, p.present_total_ms / samples, p.present_max_ms,
      p.repeated_images, p.skipped_sequences);
  // These values cross into the next window so that its first interval and first sequence step are
  // measured from the present just made.
  const std::uint64_t occluded = p.occluded;
  const std::uint64_t last_sequence = p.last_sequence;
  p = Pacing{};
  p.occluded = occluded;
  p.last_sequence = last_sequence;
  p.last_present_ns = now;
  p.window_start_ns = now;
}

// A paint that presented nothing slows the surface to the idle rate, and the first one that
// presents restores the active rate.
void NativeHostSurface::AdaptInterval(bool presented) {
  const std::uint32_t interval = presented ? kActiveIntervalMs : kIdleIntervalMs;
  // The ticker's own periods are the 16,666,667 ns and 250 ms of this choice.
  if (ticker_) ticker_->SetIdle(!presented);
  if (interval == paint_interval_ms_) return;
  // Reusing the identifier replaces the running timer instead of adding a second one. With a
  // ticker no window timer exists, and only the recorded interval changes.
  if (!ticker_ && SetTimer(window_, reinterpret_cast<UINT_PTR>(this), interval, nullptr) == 0) {
    throw std::runtime_error("native host timer update failed");
  }
  paint_interval_ms_ = interval;
}

// Called from Paint's handler while painting_ is still set. If the window is still attached, the
// subclass and resources stay until Stop or the destructor; if Stop already ran in this paint, it
// skipped the release, so that happens here.
void NativeHostSurface::StopAfterError(const char* what) {
  stopped_ = true;
  if (ticker_) ticker_->Stop();
  if (window_ != nullptr) {
    KillTimer(window_, reinterpret_cast<UINT_PTR>(this));
  } else {
    ReleaseResources();
  }
  // Without a fence the completed value is logged as 0.
  const std::uint64_t completed = shared_.fence() != nullptr ? shared_.fence()->GetCompletedValue() : 0;
  Core().error("Native host surface stopped: {} (the producing device has signalled {} of {} asked for)", what,
               completed, shared_.last_signalled());
}

// Can run repeatedly, since a later call finds the pointers empty. The backend objects go first,
// outside the consume callback; the D3D11 objects are dropped inside it, because they belong to
// the device whose context the renderer shares.
void NativeHostSurface::ReleaseResources() {
  fit_blit_.reset();
  backend_.reset();
  const bool shared_open = shared_.texture_handle() != nullptr && shared_.fence_handle() != nullptr;
  // Nothing was created on the D3D11 side, so the context need not be requested at all.
  if (!compositor_ && !presenter_ && !shared_open) return;
  ConsumePresentedContextLocked([this](ID3D11Device&, ID3D11DeviceContext&) {
    presenter_.reset();
    compositor_.reset();
    shared_.Release();
  });
}

}  // namespace qel::native
