/*
 * Checks how draw contracts are tallied into a coverage record and printed as a text catalog. A
 * helper builds contracts that differ only in path, vertex shader and element count, so the
 * expected results turn on these three. Rejected and submitted contracts fill separate lists, and
 * the limit applies to each list on its own.
 */
#include "native_graphics/materials/native_draw_contracts.h"

#include <gtest/gtest.h>

namespace qel::native {
namespace {

NativeDrawContract Contract(std::uint32_t path, std::uint64_t vs, std::uint32_t elements = 6) {
  NativeDrawContract c;
  c.path = path;
  c.vertex_shader_source = vs;
  c.pixel_shader_source = 0x2000;
  c.declaration_key = 0x3000;
  c.topology = 4;
  c.stride = 20;
  c.index_width = 2;
  c.element_count = elements;
  return c;
}

TEST(NativeDrawContractsTest, TheLimitKeepsTheFirstContractsAndCountsTheRest) {
  NativeContractCoverage coverage;
  // A limit of 0 is raised to 1, so the rejection list is full after its first contract.
  coverage.limit = ClampNativeContractLimit(0);
  EXPECT_EQ(coverage.limit, 1u);
  EXPECT_TRUE(TallyNativeContractRejection(coverage, Contract(2, 0x1000), "first reason"));
  EXPECT_FALSE(TallyNativeContractRejection(coverage, Contract(3, 0x1000), "other"));
  // Path 2 is already listed, so its draw count rises to 2 even at the limit, and the first reason
  // stays.
  EXPECT_FALSE(TallyNativeContractRejection(coverage, Contract(2, 0x1000), "later reason"));
  EXPECT_FALSE(TallyNativeContractRejection(coverage, Contract(9, 0x1000), "unknown path"));
  EXPECT_EQ(coverage.rejected_draws, 4u);
  EXPECT_EQ(coverage.distinct_rejected, 1u);
  // Of the four draws, the two with paths 3 and 9 found no room; the repeated path 2 is not an
  // omission.
  EXPECT_EQ(coverage.omitted_rejections, 2u);
  EXPECT_EQ(coverage.path_rejections[2], 2u);
  EXPECT_EQ(coverage.path_rejections[3], 1u);
  const auto snapshot = SnapshotNativeContractRejections(coverage);
  ASSERT_EQ(snapshot.size(), 1u);
  EXPECT_EQ(snapshot[0].reason, "first reason");
  EXPECT_EQ(snapshot[0].draws, 2u);

  EXPECT_TRUE(RecordNativeSubmittedContract(coverage, Contract(0, 1)));
  EXPECT_FALSE(RecordNativeSubmittedContract(coverage, Contract(0, 1)));
  // Another vertex shader makes another contract, and the submitted list already holds its one
  // entry.
  EXPECT_FALSE(RecordNativeSubmittedContract(coverage, Contract(0, 2)));
  EXPECT_EQ(coverage.submitted_draws, 3u);
  EXPECT_EQ(coverage.submitted_contracts, 1u);
  EXPECT_EQ(coverage.omitted_submissions, 1u);
  EXPECT_EQ(ClampNativeContractLimit(1 << 30), 1048576u);
  EXPECT_EQ(NativeContractCoverage{}.limit, 4096u);
}

TEST(NativeDrawContractsTest, TheCatalogText) {
  std::string line;
  FormatNativeContractLine(line, "rejected", Contract(2, 0x1000), 3);
  EXPECT_EQ(line, "rejected font 0000000000001000 0000000000002000 0000000000003000 4 20 2 6 draws=3\n");

  NativeContractCoverage coverage;
  coverage.declarations[0x3000] = {0x00, 0x2C, 0xAB};
  // Path 7 is tallied before path 0, yet the catalog prints path 0 first. A path without a name
  // prints as unknown.
  TallyNativeContractRejection(coverage, Contract(7, 0xFF), "x");
  TallyNativeContractRejection(coverage, Contract(0, 0xFF), "y");
  RecordNativeSubmittedContract(coverage, Contract(6, 1, 3));
  EXPECT_EQ(FormatNativeContractCatalog(coverage),
            "# qelvane native draw contracts v1\n"
            "declaration 0000000000003000 002cab\n"
            "rejected indexed 00000000000000ff 0000000000002000 0000000000003000 4 20 2 6 draws=1\n"
            "rejected unknown 00000000000000ff 0000000000002000 0000000000003000 4 20 2 6 draws=1\n"
            "submitted output 0000000000000001 0000000000002000 0000000000003000 4 20 2 3\n");
}

}  // namespace
}  // namespace qel::native
