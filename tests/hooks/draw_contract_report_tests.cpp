// The draw-contract report as the draw overrides use it: the declaration
// hash, the limit and the omitted count, the export written under a
// temporary name and moved over the catalogue, and the coverage clock.

#include "native_graphics/hooks/draw/native_draw_contract_report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "kuv/byte_order.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/resources/native_declaration.h"
#include "test_support/log_capture.h"

namespace qel::native {
namespace {

// Binary mode keeps line ends as written, so exports can be compared byte for byte. A file that
// cannot be opened gives an empty string.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class DrawContractReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name is part of the folder's, so the tests of this fixture do not share files.
    folder_ = std::filesystem::temp_directory_path() /
              ("contract_report_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Removes what an interrupted earlier run may have left under the same name.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    // The rejection record lives in the one shared bridge, so it is cleared before and after each
    // test for the counts to start at zero.
    ResourcesLocked(bridge).contract_rejections = NativeContractCoverage{};
  }
  void TearDown() override {
    // Both flags hold for the whole process; a limit of 1 or an export path must not reach the
    // next test.
    FLAGS_qel_native_contract_limit_storage_() = 4096;
    FLAGS_qel_native_contract_export_storage_() = "";
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    ResourcesLocked(bridge).contract_rejections = NativeContractCoverage{};
    // Only the export test adds this declaration. For the other tests the erase finds nothing and
    // does nothing.
    ResourcesLocked(bridge).declarations.erase(0x82112000);
    std::filesystem::remove_all(folder_);
  }
  std::filesystem::path folder_;
};

TEST_F(DrawContractReportTest, TheDeclarationHash) {
  // These are the well-known 64-bit FNV-1a results for no input and for the single byte "a". The
  // hash appears in exported files, so a change of algorithm would change their text.
  EXPECT_EQ(HashNativeDeclarationBytes({}), 0xCBF29CE484222325ull);
  const std::uint8_t a[] = {'a'};
  EXPECT_EQ(HashNativeDeclarationBytes(a), 0xAF63DC4C8601EC8Cull);
}

TEST_F(DrawContractReportTest, TheLimitOmitsAndTheLineIsNotClean) {
  FLAGS_qel_native_contract_limit_storage_() = 1;
  Bridge& bridge = BridgeInstance();
  BridgeLock lock(bridge);
  qel::test::LogCapture log;
  const NativeDrawContract first = BuildNativeDrawContract(bridge, 1, 1, 2, std::nullopt, 13, 12, 0);
  // Differs from the first contract in a single argument, 2 instead of 13, which is enough to make
  // it distinct and push it over the limit of 1.
  const NativeDrawContract second = BuildNativeDrawContract(bridge, 1, 1, 2, std::nullopt, 2, 12, 0);
  EXPECT_TRUE(ReportNativeContractRejection(bridge, first, "one"));
  // False means the rejection was neither kept nor logged. It still counts, which gives
  // rejected_draws=2 with distinct_rejected=1 and omitted=1 below.
  EXPECT_FALSE(ReportNativeContractRejection(bridge, second, "two"));
  LogNativeContractCoverage(bridge, 0);
  const std::string text = log.Text();
  EXPECT_NE(text.find("Native contract rejected: path=immediate"), std::string::npos);
  EXPECT_EQ(text.find("reason=two"), std::string::npos);
  EXPECT_NE(text.find("Native contract coverage: rejected_draws=2, distinct_rejected=1, omitted=1, errors=0, "
                      "clean=false"),
            std::string::npos)
      << text;
}

TEST_F(DrawContractReportTest, AGoldenExport) {
  const std::filesystem::path path = folder_ / "contracts.txt";
  FLAGS_qel_native_contract_export_storage_() = path.string();
  Bridge& bridge = BridgeInstance();
  BridgeLock lock(bridge);
  std::vector<std::uint8_t> bytes(12);
  // One big-endian word in the middle of twelve zero bytes makes the byte order visible: the
  // export must show 002c23a5 between two groups of eight zeros.
  kuv::StoreBE32(bytes.data() + 4, 0x002C23A5);
  ResourcesLocked(bridge).declarations[0x82112000] = MakeNativeDeclaration(bytes);
  const NativeDrawContract contract = BuildNativeDrawContract(bridge, 1, 0, 0, 0x82112000, 13, 16, 0);
  qel::test::LogCapture log;
  // The same contract three times becomes one "rejected" row with draws=3, not three rows.
  for (int i = 0; i < 3; ++i) ReportNativeContractRejection(bridge, contract, "immediate draw not submitted natively");
  // This call writes the export as well as the log lines, so it has to follow the rejections.
  LogNativeContractCoverage(bridge, 0);
  const std::string hash = fmt::format("{:016x}", HashNativeDeclarationBytes(bytes));
  EXPECT_EQ(ReadFile(path), "# qelvane native draw contracts v1\n"
                            "declaration " + hash + " 00000000002c23a500000000\n"
                            "rejected immediate 0000000000000000 0000000000000000 " + hash + " 13 16 0 1 draws=3\n");
  EXPECT_NE(log.Text().find("Native contract export: " + path.string() + ", declarations=1, bytes="), std::string::npos);
  EXPECT_NE(log.Text().find("Native contract gap: path=immediate"), std::string::npos);
  // A finished export leaves no temporary file, because that file itself is moved to the final
  // name.
  EXPECT_FALSE(std::filesystem::exists(folder_ / "contracts.txt.tmp"));
}

TEST_F(DrawContractReportTest, AMissingFolderFailsTheExportAndDrawingGoesOn) {
  // The folder "absent" is never created, so the file cannot be opened. The coverage call must
  // still return normally and only log the failure.
  const std::filesystem::path path = folder_ / "absent" / "contracts.txt";
  FLAGS_qel_native_contract_export_storage_() = path.string();
  Bridge& bridge = BridgeInstance();
  BridgeLock lock(bridge);
  qel::test::LogCapture log;
  LogNativeContractCoverage(bridge, 0);
  EXPECT_NE(log.Text().find("Native contract export failed: " + path.string()), std::string::npos);
}

// The catalogue is moved over the old file, never rewritten in place: a
// second name of the old file keeps the old text, and a failed write keeps
// the previous catalogue whole.
TEST_F(DrawContractReportTest, TheExportReplacesTheFileAndAFailedWriteKeepsIt) {
  const std::filesystem::path path = folder_ / "contracts.txt";
  const std::filesystem::path other = folder_ / "previous.txt";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // link is made.
  std::ofstream(path, std::ios::binary) << "previous";
  // Both names refer to the same data. Rewriting in place would change what `other` reads, while a
  // move gives only `path` the new file.
  std::filesystem::create_hard_link(path, other);
  ASSERT_TRUE(WriteNativeContractCatalogue(path.string(), "next"));
  EXPECT_EQ(ReadFile(path), "next");
  EXPECT_EQ(ReadFile(other), "previous");
  // A folder that occupies the temporary name makes the write fail before the catalogue itself is
  // touched.
  std::filesystem::create_directories(folder_ / "contracts.txt.tmp");
  EXPECT_FALSE(WriteNativeContractCatalogue(path.string(), "lost"));
  EXPECT_EQ(ReadFile(path), "next");
}

TEST_F(DrawContractReportTest, TheCoverageClock) {
  using namespace std::chrono;
  // Times are passed in as arguments, so the test covers an hour without waiting.
  const steady_clock::time_point start{};
  NativeCoverageClock clock;
  // The first two calls carry the same time, so the step from 1023 to 1024 alone makes the second
  // one due.
  EXPECT_FALSE(clock.Due(1023, start + hours(1)));
  EXPECT_TRUE(clock.Due(1024, start + hours(1)));
  // Time decides here: nine seconds after the last due call is too early and ten is enough. The
  // refused call in between must not restart the interval.
  EXPECT_FALSE(clock.Due(5000, start + hours(1) + seconds(9)));
  EXPECT_TRUE(clock.Due(5000, start + hours(1) + seconds(10)));
}

}  // namespace
}  // namespace qel::native
