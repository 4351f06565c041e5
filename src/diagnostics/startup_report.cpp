/*
 * Turns already collected facts into the text lines of the start-up report, without querying the
 * machine or logging anything itself. StartupReportLines fixes the order of the block and calls
 * the smaller formatters for its parts. Each line carries a warning flag, which is set only when
 * the adapter list is absent.
 */
#include "diagnostics/startup_report.h"

#include <fmt/format.h>

namespace qel::diag {

std::string OsText(const OsFacts& os) {
  std::string text = fmt::format("{} {} ({}.{}.{}.{})", os.product_name, os.display_version, os.major, os.minor,
                                 os.build, os.ubr);
  if (os.wine_version) {
    text += fmt::format(", Wine {}", *os.wine_version);
    if (os.wine_host) {
      // Either half of the host pair can be missing on its own; a known name without a release
      // reads "on Linux ?".
      text += fmt::format(" on {} {}", os.wine_host->first.value_or("?"), os.wine_host->second.value_or("?"));
    }
  }
  return text;
}

std::string CpuText(const CpuFacts& cpu) {
  // Leading spaces are dropped from the brand text; one that is empty or all spaces ends up as
  // "unknown CPU".
  const std::size_t start = cpu.brand.find_first_not_of(' ');
  const std::string brand = start == std::string::npos ? std::string() : cpu.brand.substr(start);
  // Dividing by 2^30 makes these binary gigabytes: 17179869184 bytes print as 16.0 GB.
  return fmt::format("{}, {} logical processors, {:.1f} GB RAM", brand.empty() ? "unknown CPU" : brand,
                     cpu.logical_processors, static_cast<double>(cpu.physical_memory) / (1ull << 30));
}

std::vector<ReportLine> AdapterLines(const std::vector<AdapterFacts>* adapters) {
  // Null and empty differ: null gives this single warning, while an empty list gives no GPU lines
  // at all.
  if (adapters == nullptr) return {{true, "  GPU: DXGI factory creation failed"}};
  std::vector<ReportLine> lines;
  for (std::size_t i = 0; i < adapters->size(); ++i) {
    const AdapterFacts& adapter = (*adapters)[i];
    const std::string driver =
        adapter.driver_version
            ? fmt::format("{}.{}.{}.{}", (*adapter.driver_version)[0], (*adapter.driver_version)[1],
                          (*adapter.driver_version)[2], (*adapter.driver_version)[3])
            : std::string("unknown");
    // The shift by 20 turns bytes into whole binary megabytes, rounding down: 8589934592 becomes
    // 8192. The ids are padded to four hex digits, so 0x2de prints as 02de.
    lines.push_back({false, fmt::format("  GPU {}: {} (vendor {:04x}, device {:04x}), {} MB dedicated VRAM, driver {}{}",
                                        i, adapter.description, adapter.vendor, adapter.device,
                                        adapter.dedicated_video_memory >> 20, driver,
                                        adapter.software ? " [software]" : "")});
  }
  return lines;
}

std::string DisplayLine(const DisplayFacts& display) {
  return fmt::format("  Display {}: {}x{} @ {} Hz{}", display.device_name, display.width, display.height,
                     display.refresh_hz, display.primary ? " (primary)" : "");
}

std::string ModuleLine(const ModuleFacts& module) {
  // A missing path alone means "not loaded"; version_text is then ignored.
  if (!module.path) return fmt::format("  {}: not loaded", module.name);
  return fmt::format("  {}: {} ({})", module.name, *module.path, module.version_text);
}

std::string SettingsLine(const std::vector<std::pair<std::string, std::string>>& settings) {
  std::string text = "  Settings: ";
  for (std::size_t i = 0; i < settings.size(); ++i) {
    if (i != 0) text += ", ";
    text += fmt::format("{}={}", settings[i].first, settings[i].second);
  }
  return text;
}

std::string ConfigLine(std::string_view config_path, bool exists) {
  return fmt::format("  Config: {}{}", config_path, exists ? "" : " (not written yet)");
}

std::vector<ReportLine> StartupReportLines(const StartupFacts& facts) {
  std::vector<ReportLine> lines;
  // Adds an ordinary line; the flag false marks it as no warning.
  const auto info = [&lines](std::string text) { lines.push_back({false, std::move(text)}); };
  info(fmt::format("==== QELVANE {} ====", facts.version));
  info(fmt::format("  Executable: {}", facts.executable));
  info(fmt::format("  OS: {}", OsText(facts.os)));
  info(fmt::format("  CPU: {}", CpuText(facts.cpu)));
  // These lines bypass info because they bring their own warning flag. An empty optional becomes
  // the null pointer that AdapterLines expects; otherwise the vector is passed by address,
  // uncopied. The returned lines are temporaries, so their text can be moved out.
  for (ReportLine& line : AdapterLines(facts.adapters ? &*facts.adapters : nullptr)) lines.push_back(std::move(line));
  for (const DisplayFacts& display : facts.displays) info(DisplayLine(display));
  info(fmt::format("  User data: {}", facts.user_data_root));
  info(ConfigLine(facts.config_path, facts.config_exists));
  info(fmt::format("  Log: {}", facts.log_file));
  info(SettingsLine(facts.settings));
  for (const ModuleFacts& module : facts.modules) info(ModuleLine(module));
  info(fmt::format("  FidelityFX: {}", facts.fidelityfx));
  info("==== end of startup report ====");
  return lines;
}

}  // namespace qel::diag
