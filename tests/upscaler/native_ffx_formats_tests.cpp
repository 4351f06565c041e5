/*
 * Checks two lookups keyed by a DXGI format number, the surface format and the usage bits, against
 * one table of expected values.
 */
#include "native_graphics/upscaler/native_ffx_descriptors.h"

#include <gtest/gtest.h>

namespace qel::native {
namespace {

TEST(NativeFfxFormats, SurfaceFormatsAndUsage) {
  // A number without a mapping gives 0 instead of an error, as 88 and 0xFFFFFFFF do. Usage is
  // nonzero in four rows: 20, 40, 45 and 55.
  const struct {
    std::uint32_t dxgi, surface, usage;
  } cases[] = {
      {0, 0, 0},    {1, 1, 0},    {2, 3, 0},    {3, 2, 0},   {5, 0, 0},   {10, 4, 0},  {16, 6, 0},
      {19, 28, 0},  {20, 28, 36}, {22, 7, 0},   {24, 17, 0}, {26, 16, 0}, {28, 10, 0}, {29, 12, 0},
      {31, 11, 0},  {34, 18, 0},  {36, 19, 0},  {39, 37, 0}, {40, 28, 4}, {41, 28, 0}, {42, 8, 0},
      {45, 8, 36},  {47, 7, 0},   {54, 21, 0},  {55, 23, 4}, {56, 23, 0}, {61, 25, 0}, {62, 7, 0},
      {65, 25, 0},  {67, 29, 0},  {87, 14, 0},  {88, 0, 0},  {90, 13, 0}, {91, 15, 0}, {92, 0, 0},
      {0xFFFFFFFFu, 0, 0},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(NativeFfxSurfaceFormat(row.dxgi), row.surface) << "DXGI format " << row.dxgi;
    EXPECT_EQ(NativeFfxFormatUsage(row.dxgi), row.usage) << "DXGI format " << row.dxgi;
  }
}

}  // namespace
}  // namespace qel::native
