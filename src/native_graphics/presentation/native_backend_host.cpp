/*
 * Shows published frames in a window, one paint per ticker tick. Create connects the ticker and
 * the bridge to the host through weak pointers. Paint checks the window and calls PaintBody, which
 * lets CopySceneImage copy a new frame into the host's own image, composes that image onto the
 * back buffer, runs the overlay, submits and presents. A standard exception on that path ends in
 * StopOnFailure, after which paints return at once. Stop detaches the host from the window and has
 * to run before either is gone.
 */
#include "native_graphics/presentation/native_backend_host.h"

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include <spdlog/spdlog.h>

#include "input_latency/input_latency.h"
#include "input_latency/paint_latency.h"
#include "kuv/cvar_define.h"
#include "kuv/logging.h"
#include "kuv/runtime_options.h"
#include "kuv/utf8_path.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/presentation/native_backend_readback.h"
#include "native_graphics/presentation/native_display_trace.h"

KUV_DEFINE_string(qel_native_display_trace, "", "QELVANE",
                  "Optional CSV of DXGI display feedback; empty disables display tracing.");
KUV_DEFINE_string(qel_present_filter, "auto", "QELVANE",
                  "How the frame is scaled into the window (native_display_layout): auto places it on whole pixels, "
                  "replicates it exactly at whole scale factors, area-filters a render size larger than the window "
                  "and is bilinear otherwise; bilinear is the original single bilinear sample. Applies live",
                  .allowed({"auto", "bilinear"}));

namespace qel::native {
namespace {

constexpr std::uint32_t kBackBufferFormat = 28;
constexpr std::size_t kMaxImportedImages = 3;
constexpr std::int64_t kPacingWindowNs = 5'000'000'000;
constexpr std::uint64_t kFrameLogEvery = 600;
constexpr double kSlowAcquireMs = 5.0;
constexpr std::uint32_t kPresentSlotWaitMs = 100;

spdlog::logger& Core() { return *kuv::GetLogger("core"); }

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double MsSince(std::int64_t start_ns) { return static_cast<double>(NowNs() - start_ns) / 1'000'000.0; }

LRESULT CALLBACK HostSubclassProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                  DWORD_PTR reference) {
  // The subclass goes with the host (Stop removes it), so the reference is
  // the live host whenever this runs.
  if (message == WM_NCDESTROY) reinterpret_cast<NativeBackendHost*>(reference)->Stop();
  // Still needed after Stop has removed this subclass, so that the message reaches the window's
  // remaining procedures.
  return DefSubclassProc(window, message, wparam, lparam);
}

// Describes both the opened shared texture and the host's own copy, so the two match in size and
// format as a whole-texture copy requires.
NativeBackendTextureDesc FrameTextureDesc(const NativeBackendPublishedFrame& frame) {
  NativeBackendTextureDesc desc;
  desc.width = frame.width;
  desc.height = frame.height;
  desc.format = frame.format;
  desc.sampled = true;
  return desc;
}

// The display's own statistics for the latency marks, when it gives them.
std::optional<latency::PaintLatencyMarks::DisplayStatistics> DisplayAnswer(NativeRenderBackend& backend) {
  const NativeBackendDisplayStatistics statistics = backend.DisplayStatistics();
  if (!statistics.available || statistics.statistics_status != 0) return std::nullopt;
  return latency::PaintLatencyMarks::DisplayStatistics{statistics.last_present_count, statistics.present_count,
                                                       statistics.sync_qpc};
}

// Clears the flag on every way out of a paint.
struct PaintingScope {
  bool& painting;
  explicit PaintingScope(bool& flag) : painting(flag) { painting = true; }
  ~PaintingScope() { painting = false; }
};

}  // namespace

std::shared_ptr<NativeBackendHost> NativeBackendHost::Create(NativeWindowHandle window,
                                                             std::shared_ptr<NativeRenderBackend> backend,
                                                             Overlay overlay, Dispatch dispatch) {
  // The host owns the ticker, so a strong pointer in the ticker's callback would form a cycle and
  // keep both alive. Locking the weak one holds the host for the length of a Paint and does
  // nothing once the host is gone.
  auto host = std::make_shared<NativeBackendHost>(Token{}, window, std::move(backend), std::move(overlay));
  std::weak_ptr<NativeBackendHost> weak = host;
  host->ticker_ = std::make_unique<NativeUiTicker>(std::move(dispatch), [weak] {
    if (const std::shared_ptr<NativeBackendHost> alive = weak.lock()) alive->Paint();
  });
  // Every new frame wakes the ticker at once. Picked up only at the ticker's
  // own pace, a queue fed at the same rate stays full and every frame waits
  // two to three periods; Present's own wait still paces the output.
  SetFrameReadyCallback(host->ticker_->FrameReadyCallback());
  // In low-latency mode the paint starts right after the swap chain frees a
  // present slot, and Present does not wait again.
  host->ticker_->SetBeforeTick([weak_backend = std::weak_ptr<NativeRenderBackend>(host->backend_)] {
    if (!latency::LowLatencyActive()) return;
    if (const std::shared_ptr<NativeRenderBackend> backend = weak_backend.lock()) {
      // A freed present slot is the display's vertical blank.
      if (backend->WaitForPresentSlot(kPresentSlotWaitMs)) latency::NoteVblank(latency::Now());
    }
  });
  host->bridge_user_ = NativeBridgeUser("the window host", [weak] {
    if (const std::shared_ptr<NativeBackendHost> alive = weak.lock()) alive->Stop();
  });
  return host;
}

// Must run on the window's own thread, as SetWindowSubclass does not work across threads. The
// backend must not be null, since the compositor is built from a reference to it.
NativeBackendHost::NativeBackendHost(Token, NativeWindowHandle window, std::shared_ptr<NativeRenderBackend> backend,
                                     Overlay overlay)
    : window_(window),
      backend_(std::move(backend)),
      overlay_(std::move(overlay)),
      compositor_(*backend_),
      created_ns_(NowNs()) {
  const HWND hwnd = static_cast<HWND>(window_);
  if (hwnd == nullptr || !IsWindow(hwnd) || GetWindowThreadProcessId(hwnd, nullptr) != GetCurrentThreadId() ||
      !overlay_) {
    window_ = nullptr;
    throw std::runtime_error("backend host requires an owned UI-thread window and overlay callback");
  }
  if (FLAGS_qel_native_host_capture_after_ms_storage_() < 0) {
    window_ = nullptr;
    throw std::runtime_error("native host capture delay must be nonnegative");
  }
  const std::string trace_path = FLAGS_qel_native_display_trace_storage_().Get();
  if (!trace_path.empty()) {
    try {
      display_trace_ = std::make_unique<NativeDisplayTrace>(kuv::PathFromUtf8(trace_path),
                                                            &ReadNativeDisplayTraceClock);
    } catch (...) {
      window_ = nullptr;
      throw;
    }
  }
  // Last step that can fail, so an earlier throw leaves no subclass behind. The address of the
  // host is both id and reference; Stop must remove the subclass with the same procedure and id.
  if (!SetWindowSubclass(hwnd, &HostSubclassProc, reinterpret_cast<UINT_PTR>(this),
                         reinterpret_cast<DWORD_PTR>(this))) {
    window_ = nullptr;
    throw std::runtime_error("backend host window subclass failed");
  }
}

// By now the weak pointers no longer lock, so ticks and bridge calls find no host. The textures
// are released before the host's reference to the backend that made them.
NativeBackendHost::~NativeBackendHost() {
  bridge_user_.Release();
  Stop();
  display_trace_.reset();
  ticker_.reset();
  image_.reset();
  imported_.clear();
  overlay_ = nullptr;
  backend_.reset();
}

// May run more than once, from WM_NCDESTROY, the bridge and the destructor: a null window_ skips
// the subclass removal the second time and makes later paints return. The ticker test covers a
// host destroyed before Create has given it a ticker.
void NativeBackendHost::Stop() {
  SetFrameReadyCallback({});
  SetFrameQueueActive(false);
  if (ticker_) ticker_->Stop();
  if (window_ != nullptr) {
    RemoveWindowSubclass(static_cast<HWND>(window_), &HostSubclassProc, reinterpret_cast<UINT_PTR>(this));
    window_ = nullptr;
  }
}

void NativeBackendHost::SetTickerIdle(bool idle) {
  if (ticker_) ticker_->SetIdle(idle);
}

// painting_ turns away a nested call, such as one made from within the overlay callback.
void NativeBackendHost::Paint() {
  if (painting_ || stopped_ || window_ == nullptr) return;
  const HWND hwnd = static_cast<HWND>(window_);
  if (IsIconic(hwnd)) {
    // Minimised: queued frames are dropped and the ticker slows down.
    SetFrameQueueActive(false);
    // Without this the time spent minimised would be counted as one long interval.
    pacing_ = Pacing{};
    SetTickerIdle(true);
    return;
  }
  RECT client{};
  if (!GetClientRect(hwnd, &client)) return;
  const LONG width = client.right - client.left;
  const LONG height = client.bottom - client.top;
  if (width <= 0 || height <= 0) return;

  PaintingScope scope(painting_);
  try {
    PaintBody(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
  } catch (const std::exception& error) {
    StopOnFailure(error.what());
  }
}

// Final for this host: nothing here clears stopped_. Unlike Stop it keeps window_ and the
// subclass, so WM_NCDESTROY still leads to Stop.
void NativeBackendHost::StopOnFailure(const std::string& reason) {
  stopped_ = true;
  SetFrameQueueActive(false);
  if (ticker_) ticker_->Stop();
  Core().error("Native D3D12 host stopped: {}", reason);
  ReportNativeRendererStopped(reason);
}

// With a tap set, the caller gets the tap, aimed at the current recorder. Called after each
// BeginFrame, so the tap's target is renewed for every frame begun.
NativeBackendRecorder& NativeBackendHost::FrameRecorder() {
  NativeBackendRecorder& recorder = backend_->Recorder(0);
  if (NativeBackendRecorderTap* tap = backend_->recorder_tap) {
    tap->SetTarget(&recorder);
    return *tap;
  }
  return recorder;
}

void NativeBackendHost::PaintBody(std::uint32_t width, std::uint32_t height) {
  const bool timings = FLAGS_qel_native_host_timings_storage_();
  const std::int64_t t0 = timings ? NowNs() : 0;

  latency::PaintLatencyMarks marks;
  NativeFrameAcquireTiming timing;
  // The callback copies in a BeginFrame and Submit pair of its own, so this has to finish before
  // the paint's frame begins below. If it is not run, image_, gamma_ and sequence_ keep the last
  // frame, which is drawn again.
  AwaitPublishedFrame(
      sequence_, [this](const NativeBackendPublishedFrame& frame) { return CopySceneImage(frame); },
      timings ? &timing : nullptr);
  marks.Acquired(sequence_);
  double acquire_ms = 0.0;
  if (timings) {
    if (timing.lock_ms + timing.copy_ms + timing.release_ms >= kSlowAcquireMs) {
      Core().info("Native host slow frame acquisition: sequence={}, lock_ms={}, copy_ms={}, release_ms={}", sequence_,
                  timing.lock_ms, timing.copy_ms, timing.release_ms);
    }
    acquire_ms = MsSince(t0);
  }

  if (width != attached_width_ || height != attached_height_) {
    backend_->AttachWindow(window_, width, height);
    attached_width_ = width;
    attached_height_ = height;
  }

  backend_->BeginFrame();
  NativeBackendRenderTarget* target = backend_->BackBuffer();
  if (target == nullptr) throw std::runtime_error("backend host has no back buffer");
  NativeBackendRecorder& recorder = FrameRecorder();
  const bool composed = image_ != nullptr;
  if (composed) {
    // Read on each paint, which is what makes the option apply live; any value but bilinear counts
    // as auto.
    const bool automatic = FLAGS_qel_present_filter_storage_().Get() != "bilinear";
    compositor_.Draw(recorder, *image_, *target, FLAGS_present_letterbox_storage_(), gamma_ ? &*gamma_ : nullptr,
                     automatic);
  } else {
    recorder.ClearColor(*target, {0.0f, 0.0f, 0.0f, 1.0f});
  }
  try {
    overlay_(*target);
  } catch (...) {
    // Closes the frame begun above before the error travels on to Paint, which stops the host.
    backend_->Submit();
    throw;
  }
  backend_->Submit();
  // The overlay may have closed the window.
  if (window_ == nullptr) return;
  ++paint_count_;

  // Placed between Submit and Present: the drawing has been handed over and the target is still
  // this frame's back buffer.
  CaptureIfDue(*target, composed);

  const std::int64_t t1 = timings ? NowNs() : 0;
  marks.BeforePresent();
  backend_->Present(FLAGS_qel_native_vsync_storage_() ? 1 : 0);
  const double present_ms = timings ? MsSince(t1) : 0.0;
  if (marks.tracing()) marks.Presented(paint_count_, DisplayAnswer(*backend_));

  if (display_trace_) display_trace_->WriteRow(*backend_, sequence_, paint_count_);
  SetTickerIdle(false);
  if (timings) {
    UpdatePacing(acquire_ms, present_ms);
  } else {
    pacing_ = Pacing{};
  }

  if (paint_count_ < 4 || (paint_count_ % kFrameLogEvery == 0 && image_)) {
    Core().info("Native D3D12 host frame: count={}, image={}, sequence={}; composition and SDK overlays on D3D12",
                paint_count_, image_ != nullptr, sequence_);
  }
  for (const std::string& message : backend_->ValidationMessages()) {
    Core().warn("Native D3D12 host validation: {}", message);
  }
}

// At most one capture per host, from the third paint on and after the configured delay since
// construction. With the require-image option a cleared frame does not count, and the next paint
// tries again. A failure throws, which stops the host through Paint.
bool NativeBackendHost::CaptureIfDue(NativeBackendRenderTarget& target, bool composed) {
  const std::string path_text = FLAGS_qel_native_host_capture_storage_().Get();
  if (path_text.empty() || captured_ || paint_count_ < 3) return false;
  const std::int64_t elapsed_ms = (NowNs() - created_ns_) / 1'000'000;
  if (elapsed_ms < FLAGS_qel_native_host_capture_after_ms_storage_()) return false;
  if (!composed && FLAGS_qel_native_host_capture_require_image_storage_()) return false;

  const std::filesystem::path path = kuv::PathFromUtf8(path_text);
  if (std::filesystem::exists(path)) throw std::runtime_error("native host capture path exists");
  const std::vector<std::uint8_t> bmp = ReadBackRenderTargetPixels(*backend_, target, kBackBufferFormat);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bmp.data()), static_cast<std::streamsize>(bmp.size()));
  // Closing first flushes the buffer, so a late write error also shows in the test below.
  file.close();
  if (!file) throw std::runtime_error("native host capture write failed");
  captured_ = true;
  Core().info("Native D3D12 host GPU capture: {}; elapsed_ms={}, image={}", path_text, elapsed_ms, composed);
  return true;
}

// Adds one paint to the current window and logs the averages when five seconds are over. The very
// first paint has no predecessor, so its window holds one interval sample fewer than paints.
void NativeBackendHost::UpdatePacing(double acquire_ms, double present_ms) {
  Pacing& p = pacing_;
  const std::int64_t now = NowNs();
  if (p.last_paint_ns != 0) {
    const double interval = static_cast<double>(now - p.last_paint_ns) / 1'000'000.0;
    p.interval_sum_ms += interval;
    p.interval_max_ms = std::max(p.interval_max_ms, interval);
    ++p.interval_samples;
  }
  p.last_paint_ns = now;
  if (p.window_start_ns == 0) p.window_start_ns = now;
  // Example: from 10 to 13 counts two skipped frames, 10 again counts one repeated image, and a
  // lower number counts as neither. Zero on either side means there is nothing to compare yet.
  if (sequence_ != 0 && p.previous_sequence != 0) {
    if (sequence_ == p.previous_sequence) {
      ++p.repeated_images;
    } else if (sequence_ > p.previous_sequence) {
      p.skipped_sequences += sequence_ - p.previous_sequence - 1;
    }
  }
  p.previous_sequence = sequence_;
  ++p.samples;
  p.acquire_sum_ms += acquire_ms;
  p.acquire_max_ms = std::max(p.acquire_max_ms, acquire_ms);
  p.present_sum_ms += present_ms;
  p.present_max_ms = std::max(p.present_max_ms, present_ms);
  if (now - p.window_start_ns < kPacingWindowNs) return;

  const double samples = static_cast<double>(p.samples);
  Core().info(
      "Native D3D12 host pacing: samples={}, interval_avg_ms={}, interval_max_ms={}, acquire_copy_avg_ms={}, "
      "acquire_copy_max_ms={}, present_avg_ms={}, present_max_ms={}, repeated_images={}, skipped_sequences={} (CPU "
      "Present return cadence, not scanout timestamps)",
      p.samples, p.interval_samples == 0 ? 0.0 : p.interval_sum_ms / static_cast<double>(p.interval_samples),
      p.interval_max_ms, p.acquire_sum_ms / samples, p.acquire_max_ms, p.present_sum_ms / samples, p.present_max_ms,
      p.repeated_images, p.skipped_sequences);
  // Carried over, like the paint time below, so that the first paint of the next window is still
  // compared with the last of this one.
  const std::uint64_t previous = p.previous_sequence;
  p = Pacing{};
  p.previous_sequence = previous;
  p.window_start_ns = now;
  p.last_paint_ns = now;
}

// Copies the shared texture into image_, so that later paints can draw it without touching the
// shared one again. The sequence and gamma are set last, after Submit, so a throw on the way
// leaves the old ones.
NativeBackendFrameCopied NativeBackendHost::CopySceneImage(const NativeBackendPublishedFrame& frame) {
  const NativeBackendTextureDesc desc = FrameTextureDesc(frame);
  auto found = imported_.find(frame.generation);
  if (found == imported_.end()) {
    std::unique_ptr<NativeBackendTexture> opened = backend_->OpenSharedTexture(frame.texture_handle, desc);
    if (!opened) throw std::runtime_error("backend host cannot import the scene image");
    found = imported_.emplace(frame.generation, std::move(opened)).first;
    // One shared texture per presentation slot is enough.
    while (imported_.size() > kMaxImportedImages) {
      // The new entry is stepped over because `found` is still used below; a fourth import thus
      // drops one of the other three.
      auto oldest = imported_.begin();
      if (oldest->first == frame.generation) ++oldest;
      imported_.erase(oldest);
    }
  }
  NativeBackendTexture& imported = *found->second;

  if (!image_ || image_width_ != frame.width || image_height_ != frame.height || image_format_ != frame.format) {
    image_.reset();
    image_ = backend_->CreateTexture(desc, {});
    if (!image_) throw std::runtime_error("backend host cannot import the scene image");
    image_width_ = frame.width;
    image_height_ = frame.height;
    image_format_ = frame.format;
  }

  // Ahead of the copy, so that the GPU does not read the shared texture before the producer's
  // fence has reached its value.
  if (!backend_->ImportSharedFence(frame.fence_handle, frame.fence_value)) {
    throw std::runtime_error("backend host cannot wait for the scene image");
  }
  backend_->BeginFrame();
  try {
    NativeBackendRecorder& recorder = FrameRecorder();
    recorder.CopyTexture(*image_, imported);
    recorder.ReleaseTexture(imported);
  } catch (...) {
    backend_->Submit();
    throw;
  }
  backend_->Submit();
  NativeBackendFrameCopied copied;
  // Created after Submit, so that it covers the copy just submitted.
  copied.completion = backend_->CreateCompletion();
  sequence_ = frame.sequence;
  gamma_ = frame.gamma;
  return copied;
}

}  // namespace qel::native
