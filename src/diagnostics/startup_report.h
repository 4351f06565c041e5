#pragma once

// The start-up report's lines, composed from what the machine queries
// found; the queries themselves are the platform's.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qel::diag {

// The options the Settings line shows, in this order.
inline constexpr std::array<std::string_view, 21> kReportedSettings = {
    "qel_display_mode",          "window_width",           "window_height",
    "qel_aspect",                "qel_native_vsync",       "qel_low_latency",
    "qel_fps_cap",               "qel_native_unlock_framerate", "qel_native_renderer",
    "qel_native_backend",        "qel_native_scene_backend", "qel_native_render_width",
    "qel_native_render_height",  "qel_native_msaa",        "qel_native_fsr",
    "qel_native_fsr_sharpness",  "qel_native_anisotropic_filtering", "qel_present_filter",
    "qel_kbm",                   "qel_native_cache_dir",   "log_level",
};

// The modules the report names, in this order.
inline constexpr std::array<std::wstring_view, 3> kReportedModules = {
    L"kuvruntime.dll", L"d3dcompiler_47.dll", L"amd_fidelityfx_dx12.dll"};

struct OsFacts {
  std::string product_name;
  std::string display_version;
  std::uint32_t ubr = 0;
  std::uint32_t major = 0, minor = 0, build = 0;
  std::optional<std::string> wine_version;
  // Host system name and release; only with wine_version. Null texts are "?".
  std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>> wine_host;
};

struct AdapterFacts {
  std::string description;
  std::uint32_t vendor = 0, device = 0;
  std::uint64_t dedicated_video_memory = 0;
  std::optional<std::array<std::uint16_t, 4>> driver_version;
  bool software = false;
};

struct DisplayFacts {
  std::string device_name;
  std::uint32_t width = 0, height = 0, refresh_hz = 0;
  bool primary = false;
};

struct ModuleFacts {
  std::string name;
  // Empty when the module is not loaded.
  std::optional<std::string> path;
  std::string version_text;
};

struct CpuFacts {
  std::string brand;
  std::uint32_t logical_processors = 0;
  std::uint64_t physical_memory = 0;
};

struct ReportLine {
  bool warning = false;
  std::string text;
};

// Everything the report shows.
struct StartupFacts {
  std::string version;
  std::string executable;
  OsFacts os;
  CpuFacts cpu;
  // Empty: the DXGI factory could not be created.
  std::optional<std::vector<AdapterFacts>> adapters;
  std::vector<DisplayFacts> displays;
  std::string user_data_root;
  std::string config_path;
  bool config_exists = false;
  std::string log_file;
  std::vector<std::pair<std::string, std::string>> settings;
  std::vector<ModuleFacts> modules;
  std::string fidelityfx;
};

// The whole block, first line "==== QELVANE ... ====", last "==== end of
// startup report ====".
std::vector<ReportLine> StartupReportLines(const StartupFacts& facts);

std::string OsText(const OsFacts& os);
std::string CpuText(const CpuFacts& cpu);
// Null adapters: the DXGI factory could not be created.
std::vector<ReportLine> AdapterLines(const std::vector<AdapterFacts>* adapters);
std::string DisplayLine(const DisplayFacts& display);
std::string ModuleLine(const ModuleFacts& module);
std::string SettingsLine(const std::vector<std::pair<std::string, std::string>>& settings);
std::string ConfigLine(std::string_view config_path, bool exists);

}  // namespace qel::diag
