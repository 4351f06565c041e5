/*
 * Checks the startup report as lines of text made from a struct of facts, so no case depends on
 * the machine it runs on. Faked supplies one fixed set of facts, which the full report compares
 * line by line and the warning case changes in one place. The other cases call the OS, CPU and
 * config formatters directly with edge values.
 */
#include "diagnostics/startup_report.h"

#include <gtest/gtest.h>

namespace qel::diag {
namespace {

std::vector<std::string> Texts(const std::vector<ReportLine>& lines) {
  std::vector<std::string> texts;
  for (const ReportLine& line : lines) texts.push_back(line.text);
  return texts;
}

StartupFacts Faked() {
  StartupFacts facts;
  facts.version = "1.2+abc";
  facts.executable = "C:\\q\\qelvane.exe";
  // The revision 3803 is stored before major, minor and build, yet prints last, as
  // 10.0.19045.3803.
  facts.os = {"Windows 10 Pro", "22H2", 3803, 10, 0, 19045, std::nullopt, std::nullopt};
  // The brand's leading spaces are trimmed in the report. The size is in bytes, so 3 shifted left
  // by 30 prints as 3.0 GB, and the ull suffix keeps that shift from overflowing int.
  facts.cpu = {"   Fake CPU 9000", 16, 3ull << 30};
  facts.adapters = std::vector<AdapterFacts>{
      {"Fake GPU", 0x10de, 0x06cd, 8ull << 30, std::array<std::uint16_t, 4>{31, 0, 15, 3623}, false},
      {"Microsoft Basic Render Driver", 0x1414, 0x8c, 0, std::nullopt, true}};
  facts.displays = {{"\\\\.\\DISPLAY1", 2560, 1440, 144, true}, {"\\\\.\\DISPLAY2", 1920, 1080, 60, false}};
  facts.user_data_root = "C:\\u";
  facts.config_path = "C:\\u\\qelvane.toml";
  facts.config_exists = false;
  facts.log_file = "";
  facts.settings = {{"qel_display_mode", "windowed"}, {"log_level", "info"}};
  facts.modules = {{"kuvruntime.dll", std::nullopt, ""},
                   {"d3dcompiler_47.dll", "C:\\w\\d3dcompiler_47.dll", "10.0.1.2|4096"},
                   {"amd_fidelityfx_dx12.dll", std::nullopt, ""}};
  facts.fidelityfx = "not available";
  return facts;
}

// Thirteen parts make seventeen lines, because adapters and displays give two lines each and
// modules give three.
TEST(StartupReport, AllThirteenPartsInOrder) {
  const std::vector<ReportLine> lines = StartupReportLines(Faked());
  EXPECT_EQ(Texts(lines), (std::vector<std::string>{
                              "==== QELVANE 1.2+abc ====",
                              "  Executable: C:\\q\\qelvane.exe",
                              "  OS: Windows 10 Pro 22H2 (10.0.19045.3803)",
                              "  CPU: Fake CPU 9000, 16 logical processors, 3.0 GB RAM",
                              "  GPU 0: Fake GPU (vendor 10de, device 06cd), 8192 MB dedicated VRAM, driver 31.0.15.3623",
                              "  GPU 1: Microsoft Basic Render Driver (vendor 1414, device 008c), 0 MB dedicated VRAM, "
                              "driver unknown [software]",
                              "  Display \\\\.\\DISPLAY1: 2560x1440 @ 144 Hz (primary)",
                              "  Display \\\\.\\DISPLAY2: 1920x1080 @ 60 Hz",
                              "  User data: C:\\u",
                              "  Config: C:\\u\\qelvane.toml (not written yet)",
                              "  Log: ",
                              "  Settings: qel_display_mode=windowed, log_level=info",
                              "  kuvruntime.dll: not loaded",
                              "  d3dcompiler_47.dll: C:\\w\\d3dcompiler_47.dll (10.0.1.2|4096)",
                              "  amd_fidelityfx_dx12.dll: not loaded",
                              "  FidelityFX: not available",
                              "==== end of startup report ====",
                          }));
  for (const ReportLine& line : lines) EXPECT_FALSE(line.warning) << line.text;
}

TEST(StartupReport, AFailedFactoryGivesOneWarning) {
  StartupFacts facts = Faked();
  // An absent list stands for a failed factory, which is not the same as a list with no adapters.
  facts.adapters.reset();
  const std::vector<ReportLine> lines = StartupReportLines(facts);
  ASSERT_GT(lines.size(), 4u);
  // Index 4 is the first GPU line, after the title, executable, OS and CPU.
  EXPECT_TRUE(lines[4].warning);
  EXPECT_EQ(lines[4].text, "  GPU: DXGI factory creation failed");
  // rfind with position 0 tests for a prefix. A display line straight after the warning shows that
  // the failure takes one line.
  EXPECT_EQ(lines[5].text.rfind("  Display", 0), 0u);
}

TEST(StartupReport, OsTextUnderWine) {
  // An empty release name still leaves its separating space, hence the two spaces, and a revision
  // of 0 is printed.
  OsFacts os{"Microsoft Windows 7", "", 0, 6, 1, 7601, std::nullopt, std::nullopt};
  EXPECT_EQ(OsText(os), "Microsoft Windows 7  (6.1.7601.0)");
  os.wine_version = "8.0";
  EXPECT_EQ(OsText(os), "Microsoft Windows 7  (6.1.7601.0), Wine 8.0");
  // The host's name is known but its release is not, which prints as a question mark.
  os.wine_host.emplace(std::string("Linux"), std::nullopt);
  EXPECT_EQ(OsText(os), "Microsoft Windows 7  (6.1.7601.0), Wine 8.0 on Linux ?");
}

TEST(StartupReport, CpuWithoutBrand) {
  EXPECT_EQ(CpuText({"", 4, 1536ull << 20}), "unknown CPU, 4 logical processors, 1.5 GB RAM");
  // A brand made of spaces counts as no brand once trimmed.
  EXPECT_EQ(CpuText({"    ", 1, 0}), "unknown CPU, 1 logical processors, 0.0 GB RAM");
}

// Without the "(not written yet)" note that a missing file gets.
TEST(StartupReport, ConfigThatExists) { EXPECT_EQ(ConfigLine("c.toml", true), "  Config: c.toml"); }

}  // namespace
}  // namespace qel::diag
