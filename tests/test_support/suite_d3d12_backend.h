#pragma once

// A test suite's one Direct3D 12 back end: made before its first test and
// released after its last, since every device costs the software driver a
// long start.

#include <gtest/gtest.h>

#include "native_graphics/backend/d3d12/native_d3d12_backend.h"
#include "native_graphics/backend/native_backend_registry.h"

namespace qel::native::test {

template <typename Base = ::testing::Test>
class SuiteD3D12Backend : public Base {
 protected:
  static void SetUpTestSuite() {
    RegisterD3D12Backends();
    device_ = CreateNativeRenderBackend("d3d12").release();
  }
  static void TearDownTestSuite() {
    delete device_;
    device_ = nullptr;
  }
  static inline NativeRenderBackend* device_ = nullptr;
};

}  // namespace qel::native::test
