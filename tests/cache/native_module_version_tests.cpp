/*
 * Checks that asking for a module that is not loaded gives an empty text.
 */
#include "native_graphics/cache/native_module_version.h"

#include <gtest/gtest.h>

namespace qel::native {
namespace {

TEST(NativeModuleVersion, ModuleNotLoadedIsEmpty) {
  EXPECT_EQ(ModuleVersionText(L"qelvane_module_that_is_not_loaded.dll"), "");
}

}  // namespace
}  // namespace qel::native
