// The start-up report's machine queries on Windows.

#include <windows.h>

#include <dxgi.h>
#include <intrin.h>
#include <wrl/client.h>

#include <cstring>
#include <filesystem>

#include <spdlog/spdlog.h>

#include "build_version.h"
#include "diagnostics/crash_handlers_win.h"
#include "diagnostics/diagnostic_paths.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics/startup_report.h"
#include "kuv/cvar.h"
#include "kuv/logging.h"
#include "native_graphics/cache/native_module_version.h"
#include "native_graphics/presentation/native_fidelityfx.h"
#include "utf8_path.h"

namespace qel::diag {
namespace {

std::string Narrow(std::wstring_view text) {
  if (text.empty()) return {};
  // The first call, with no output buffer, only measures the UTF-8 length in bytes; the second
  // fills a string of that size. The source length is passed explicitly, so the view needs no
  // terminator and none is counted.
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), length, nullptr,
                      nullptr);
  return narrow;
}

std::string RegistryText(HKEY key, const char* name) {
  char value[512] = {};
  // In and out: the call takes the buffer's size in bytes and fails for a longer value, which then
  // reads as an empty string, like a missing one.
  DWORD size = sizeof(value);
  DWORD type = 0;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return {};
  }
  // The registry keeps strings as they were written, with or without a terminator. The zeroed
  // buffer ends a shorter one; this byte ends one that fills all 512, at the cost of its last
  // character.
  value[sizeof(value) - 1] = '\0';
  return value;
}

OsFacts QueryOs() {
  OsFacts os;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, KEY_READ, &key) ==
      ERROR_SUCCESS) {
    os.product_name = RegistryText(key, "ProductName");
    os.display_version = RegistryText(key, "DisplayVersion");
    DWORD ubr = 0;
    DWORD size = sizeof(ubr);
    DWORD type = 0;
    if (RegQueryValueExA(key, "UBR", nullptr, &type, reinterpret_cast<BYTE*>(&ubr), &size) == ERROR_SUCCESS &&
        type == REG_DWORD) {
      os.ubr = ubr;
    }
    RegCloseKey(key);
  }
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return os;
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  // RtlGetVersion reports the system's real version, where GetVersionEx answers according to the
  // application's manifest. It returns a status, 0 for success.
  if (auto get_version =
          reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))) {
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    if (get_version(&info) == 0) {
      os.major = info.dwMajorVersion;
      os.minor = info.dwMinorVersion;
      os.build = info.dwBuildNumber;
    }
  }
  using WineVersionFn = const char*(CDECL*)();
  using WineHostFn = void(CDECL*)(const char**, const char**);
  // Wine's ntdll exports this name and Windows' does not, so finding it is the test for Wine.
  if (auto wine = reinterpret_cast<WineVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")))) {
    const char* version = wine();
    os.wine_version = version != nullptr ? version : "";
    if (auto host = reinterpret_cast<WineHostFn>(
            reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_host_version")))) {
      const char* system = nullptr;
      const char* release = nullptr;
      host(&system, &release);
      os.wine_host.emplace(system ? std::optional<std::string>(system) : std::nullopt,
                           release ? std::optional<std::string>(release) : std::nullopt);
    }
  }
  return os;
}

CpuFacts QueryCpu() {
  CpuFacts cpu;
  int registers[4] = {};
  __cpuid(registers, static_cast<int>(0x80000000));
  // Leaf 0x80000000 returns the highest extended leaf in EAX. The brand string takes leaves
  // 0x80000002 to 0x80000004, 16 bytes each, so the highest must be above 0x80000003. The compare
  // is unsigned because these values are negative as int.
  if (static_cast<unsigned>(registers[0]) > 0x80000003u) {
    char brand[49] = {};
    for (unsigned leaf = 0; leaf < 3; ++leaf) {
      __cpuid(registers, static_cast<int>(0x80000002u + leaf));
      std::memcpy(brand + 16 * leaf, registers, 16);
    }
    cpu.brand = brand;
  }
  SYSTEM_INFO system{};
  GetNativeSystemInfo(&system);
  cpu.logical_processors = system.dwNumberOfProcessors;
  MEMORYSTATUSEX memory{};
  memory.dwLength = sizeof(memory);
  if (GlobalMemoryStatusEx(&memory)) cpu.physical_memory = memory.ullTotalPhys;
  return cpu;
}

std::optional<std::vector<AdapterFacts>> QueryAdapters() {
  Microsoft::WRL::ComPtr<IDXGIFactory1> factory;
  if (FAILED(CreateDXGIFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(factory.GetAddressOf())))) {
    // No factory gives nullopt, which a caller can tell from an empty list, the result when DXGI
    // works but lists no adapter.
    return std::nullopt;
  }
  std::vector<AdapterFacts> adapters;
  for (UINT index = 0;; ++index) {
    Microsoft::WRL::ComPtr<IDXGIAdapter1> adapter;
    const HRESULT result = factory->EnumAdapters1(index, adapter.GetAddressOf());
    if (result == DXGI_ERROR_NOT_FOUND) break;
    if (FAILED(result)) continue;
    DXGI_ADAPTER_DESC1 desc{};
    if (FAILED(adapter->GetDesc1(&desc))) continue;
    AdapterFacts facts;
    facts.description = Narrow(desc.Description);
    facts.vendor = desc.VendorId;
    facts.device = desc.DeviceId;
    facts.dedicated_video_memory = desc.DedicatedVideoMemory;
    facts.software = (desc.Flags & DXGI_ADAPTER_FLAG_SOFTWARE) != 0;
    LARGE_INTEGER driver{};
    if (SUCCEEDED(adapter->CheckInterfaceSupport(__uuidof(IDXGIDevice), &driver))) {
      // The driver version is four 16-bit parts packed into 64 bits, highest first:
      // 0x001F0000000F0001 gives 31, 0, 15, 1. The cast keeps the low 16 bits of each shift.
      const auto part = [&driver](int shift) { return static_cast<std::uint16_t>(driver.QuadPart >> shift); };
      facts.driver_version = std::array<std::uint16_t, 4>{part(48), part(32), part(16), part(0)};
    }
    adapters.push_back(std::move(facts));
  }
  return adapters;
}

BOOL CALLBACK CollectDisplay(HMONITOR monitor, HDC, LPRECT, LPARAM out) {
  MONITORINFOEXW info{};
  // The size of the larger structure tells GetMonitorInfoW to fill in szDevice, which the mode
  // query needs.
  info.cbSize = sizeof(info);
  // TRUE continues the enumeration, so a monitor that can't be queried is left out and the later
  // ones are still collected.
  if (!GetMonitorInfoW(monitor, &info)) return TRUE;
  DEVMODEW mode{};
  mode.dmSize = sizeof(mode);
  if (!EnumDisplaySettingsW(info.szDevice, ENUM_CURRENT_SETTINGS, &mode)) return TRUE;
  reinterpret_cast<std::vector<DisplayFacts>*>(out)->push_back(
      {Narrow(info.szDevice), mode.dmPelsWidth, mode.dmPelsHeight, mode.dmDisplayFrequency,
       (info.dwFlags & MONITORINFOF_PRIMARY) != 0});
  return TRUE;
}

ModuleFacts QueryModule(std::wstring_view name) {
  ModuleFacts facts;
  facts.name = Narrow(name);
  const std::wstring terminated(name);
  // Finds only a module already loaded in the process and adds no reference, so asking never loads
  // one. If it is absent, the facts carry just the name.
  const HMODULE module = GetModuleHandleW(terminated.c_str());
  if (module == nullptr) return facts;
  wchar_t path[1024] = {};
  const DWORD length = GetModuleFileNameW(module, path, 1024);
  // A path that doesn't fit makes GetModuleFileNameW return the buffer size, 1024, with 1023
  // characters and a terminator written; the view then takes 1023.
  facts.path = Narrow(std::wstring_view(path, length < 1024 ? length : 1023));
  facts.version_text = native::ModuleVersionText(name);
  return facts;
}

}  // namespace

void LogStartupReport(const std::filesystem::path& user_data_root, const std::filesystem::path& config_path) {
  const auto logger = kuv::GetLogger("core");
  // Checked before the queries, so a log level above info costs none of the registry, DXGI and
  // module calls.
  if (!logger || !logger->should_log(spdlog::level::info)) return;
  StartupFacts facts;
  facts.version = BuildVersionFull();
  facts.executable = PathToUtf8(ExecutableFolder() / "qelvane.exe");
  facts.os = QueryOs();
  facts.cpu = QueryCpu();
  facts.adapters = QueryAdapters();
  // The callback runs on this thread before EnumDisplayMonitors returns, so the address of a
  // local's member stays valid for it.
  EnumDisplayMonitors(nullptr, nullptr, &CollectDisplay, reinterpret_cast<LPARAM>(&facts.displays));
  facts.user_data_root = PathToUtf8(user_data_root);
  facts.config_path = PathToUtf8(config_path);
  facts.config_exists = std::filesystem::exists(config_path);
  facts.log_file = PathToUtf8(CurrentLogFile());
  for (std::string_view name : kReportedSettings) {
    facts.settings.emplace_back(name, kuv::cvar::GetFlagByName(name));
  }
  for (std::wstring_view name : kReportedModules) facts.modules.push_back(QueryModule(name));
  facts.fidelityfx = native::NativeFidelityFx().Describe();
  for (const ReportLine& line : StartupReportLines(facts)) {
    // The text is an argument and not the format string, so braces in a path or a setting are
    // printed as they are.
    logger->log(spdlog::source_loc{__FILE__, __LINE__, "qel::diag::LogStartupReport"},
                line.warning ? spdlog::level::warn : spdlog::level::info, "{}", line.text);
  }
}

}  // namespace qel::diag
