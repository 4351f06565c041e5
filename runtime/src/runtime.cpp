#include "kuv/runtime.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <spdlog/logger.h>

#include "kuv/logging.h"
#include "kuv/memory/memory.h"
#include "kuv/runtime/export_resolver.h"
#include "kuv/runtime/function_dispatcher.h"
#include "kuv/runtime/function_table.h"
#include "kuv/status.h"
#include "kuv/system/kernel_state.h"
#include "kuv/system/xthread.h"
#include "kuv/xex/xex2.h"

namespace kuv {
namespace {

// Larger than the whole image range; no real image comes near it.
constexpr std::uintmax_t kMaxImageFileSize = 256u << 20;
constexpr std::uint32_t kImagePageSize = 0x1000;

// Both name the game folder; the kernel's device names ignore case.
constexpr std::string_view kGameDevices[] = {"game:", "d:"};

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(),
                    [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); });
}

enum class PathError { kNone, kDevice, kName };

// The host file of a guest path on the game devices.
std::optional<std::filesystem::path> HostPathOf(const std::filesystem::path& game_root, std::string_view guest_path,
                                                PathError& error) {
  error = PathError::kDevice;
  std::string_view rest;
  for (std::string_view device : kGameDevices) {
    if (StartsWithNoCase(guest_path, device) && guest_path.size() > device.size() &&
        (guest_path[device.size()] == '\\' || guest_path[device.size()] == '/')) {
      rest = guest_path.substr(device.size() + 1);
      error = PathError::kNone;
      break;
    }
  }
  if (error != PathError::kNone) return std::nullopt;
  std::filesystem::path host = game_root;
  bool has_name = false;
  while (!rest.empty()) {
    const std::size_t separator = rest.find_first_of("\\/");
    const std::string_view part = rest.substr(0, separator);
    rest = separator == std::string_view::npos ? std::string_view() : rest.substr(separator + 1);
    if (part.empty() || part == ".") continue;
    // Nothing outside the game folder loads (a drive name would replace it).
    if (part == ".." || part.find(':') != std::string_view::npos) {
      error = PathError::kName;
      return std::nullopt;
    }
    host /= std::string(part);
    has_name = true;
  }
  if (!has_name) {
    error = PathError::kName;
    return std::nullopt;
  }
  return host;
}

bool IsRefusedStorage(const std::string& error) {
  return error == "XEX2 base file is encrypted" || error == "XEX2 base file is compressed";
}

}  // namespace

Runtime::Runtime(std::filesystem::path game_data_root, std::filesystem::path user_data_root,
                 std::filesystem::path update_data_root, std::filesystem::path cache_root,
                 std::filesystem::path metadata_root)
    : game_data_root_(std::move(game_data_root)),
      user_data_root_(std::move(user_data_root)),
      update_data_root_(std::move(update_data_root)),
      cache_root_(std::move(cache_root)),
      metadata_root_(std::move(metadata_root)) {}

Runtime::~Runtime() {
  const bool stopped = !kernel_state_ || kernel_state_->TerminateTitle();
  audio_system_.reset();
  input_system_.reset();
  graphics_system_.reset();
  if (!stopped) {
    // A thread still in translated code would touch freed memory.
    GetLogger("core")->error("guest threads still running at exit: their memory and kernel stay in place");
    static_cast<void>(function_dispatcher_.release());
    static_cast<void>(kernel_state_.release());
    static_cast<void>(export_resolver_.release());
    static_cast<void>(memory_.release());
    return;
  }
  function_dispatcher_.reset();
  kernel_state_.reset();
  if (function_table_ready_) runtime::ShutdownFunctionTable();
  export_resolver_.reset();
  memory_.reset();
}

std::uint32_t Runtime::Setup(const PPCImageInfo& image_info, RuntimeConfig&& config) {
  const auto logger = GetLogger("core");
  if (set_up_) {
    logger->error("runtime setup: the runtime is set up already");
    return kStatusUnsuccessful;
  }
  set_up_ = true;
  image_info_ = image_info;
  try {
    memory_ = std::make_unique<memory::Memory>();
  } catch (const std::exception& error) {
    logger->error("runtime setup: no guest address space: {}", error.what());
    return kStatusNoMemory;
  }
  export_resolver_ = std::make_unique<runtime::ExportResolver>();
  kernel_state_ = std::make_unique<system::KernelState>(this, *memory_, *export_resolver_);
  if (!runtime::InitializeFunctionTable(*memory_, image_info_)) {
    logger->error("runtime setup: the function table cannot be built");
    return kStatusUnsuccessful;
  }
  function_table_ready_ = true;

  graphics_system_ = std::move(config.graphics_system);
  gpu_plugin_name_ = std::move(config.gpu_plugin_name);
  const char* step = "kernel initialiser";
  try {
    if (config.kernel_initializer) config.kernel_initializer(this, kernel_state_.get());
    function_dispatcher_ = std::make_unique<runtime::FunctionDispatcher>(*kernel_state_);
    step = "audio system";
    if (config.audio_system_factory) audio_system_ = config.audio_system_factory(function_dispatcher_.get());
    step = "input system";
    if (config.input_system_factory) input_system_ = config.input_system_factory(window_ != nullptr);
  } catch (const std::exception& error) {
    logger->error("runtime setup: the {} failed: {}", step, error.what());
    return kStatusUnsuccessful;
  }
  return kStatusSuccess;
}

std::optional<std::filesystem::path> Runtime::GameFilePath(std::string_view guest_path) const {
  PathError error = PathError::kNone;
  return HostPathOf(game_data_root_, guest_path, error);
}

std::uint32_t Runtime::LoadXexImage(std::string_view guest_path) {
  const auto logger = GetLogger("core");
  load_error_.clear();
  // Logs why and keeps the words for whoever reports the failure.
  const auto refuse = [&](std::uint32_t status, std::string reason) {
    logger->error("cannot load {}: {}", guest_path, reason);
    load_error_ = std::move(reason);
    return status;
  };
  if (!memory_ || !function_table_ready_) {
    return refuse(kStatusUnsuccessful, "the runtime is not set up");
  }
  if (image_loaded_) {
    return refuse(kStatusUnsuccessful, "an image is loaded already");
  }
  PathError path_error = PathError::kNone;
  const auto host_path = HostPathOf(game_data_root_, guest_path, path_error);
  if (!host_path) {
    if (path_error == PathError::kDevice) {
      return refuse(kStatusNotSupported, "only files on game:\\ or d:\\ (the game folder) load");
    }
    return refuse(kStatusObjectNameInvalid, "the path names no file inside the game folder");
  }

  std::error_code error;
  const auto status = std::filesystem::status(*host_path, error);
  if (!std::filesystem::is_regular_file(status)) {
    return refuse(kStatusNoSuchFile, fmt::format("{} is not an existing file", host_path->string()));
  }
  const std::uintmax_t file_size = std::filesystem::file_size(*host_path, error);
  if (error || file_size > kMaxImageFileSize) {
    return refuse(kStatusInvalidImageFormat, fmt::format("{} is not an image of a usable size", host_path->string()));
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file_size));
  std::ifstream file(*host_path, std::ios::binary);
  if (!file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
    return refuse(kStatusUnsuccessful, fmt::format("{} cannot be read", host_path->string()));
  }

  const xex::Xex2ParseResult parsed = xex::ParseXex2(bytes);
  if (!parsed) {
    if (IsRefusedStorage(parsed.error)) {
      return refuse(kStatusNotSupported, fmt::format("{}; only plain images load", parsed.error));
    }
    return refuse(kStatusInvalidImageFormat, parsed.error);
  }
  const xex::Xex2Image& image = *parsed.image;
  if (image.image_base != image_info_.image_base) {
    return refuse(kStatusInvalidImageFormat,
                  fmt::format("its image base {:08X} is not that of the translated code ({:08X})", image.image_base,
                              image_info_.image_base));
  }
  const std::uint64_t content_size = std::max<std::uint64_t>(image.image_size, image.base_file.size());
  const std::uint64_t map_size = (content_size + kImagePageSize - 1) & ~std::uint64_t{kImagePageSize - 1};
  if (map_size == 0 || map_size > image_info_.image_size) {
    return refuse(kStatusInvalidImageFormat, fmt::format("its {:X} bytes do not fit the translated image {:08X}+{:X}",
                                                         content_size, image_info_.image_base, image_info_.image_size));
  }
  memory::BaseHeap* heap = memory_->LookupHeap(image.image_base);
  if (!heap || !heap->AllocFixed(image.image_base, static_cast<std::uint32_t>(map_size),
                                 memory::kMemoryAllocationReserve | memory::kMemoryAllocationCommit,
                                 memory::kMemoryProtectRead | memory::kMemoryProtectWrite)) {
    return refuse(kStatusNoMemory, fmt::format("guest memory at {:08X}+{:X} is not free", image.image_base, map_size));
  }
  std::copy(image.base_file.begin(), image.base_file.end(), memory_->TranslateVirtual(image.image_base));

  image_loaded_ = true;
  entry_point_ = image.entry_point;
  title_id_ = image.title_id();
  kernel_state_->set_title_id(title_id_);
  logger->info("loaded {}: title {:08X}, entry point {:08X}, {:X} bytes at {:08X}", guest_path, title_id_, entry_point_,
               map_size, image.image_base);
  if (!runtime::GetOriginalFunction(entry_point_)) {
    logger->warn("the entry point {:08X} of {} has no translated function", entry_point_, guest_path);
  }
  return kStatusSuccess;
}

system::object_ref<system::XThread> Runtime::PrepareModuleLaunch() {
  const auto logger = GetLogger("core");
  if (!image_loaded_) {
    logger->error("no module to launch: no image is loaded");
    return {};
  }
  if (module_launched_) {
    logger->error("no module to launch: the main thread exists already");
    return {};
  }
  system::XThread::CreateParams params;
  params.name = "main";
  params.start_address = entry_point_;
  auto thread = system::XThread::Create(*kernel_state_, std::move(params));
  module_launched_ = thread.get() != nullptr;
  return thread;
}

}  // namespace kuv
