// The demo material's model-pass program drawn on the Direct3D 12 scene
// back end as the activation draws it, read back from the back end (the
// Direct3D 12 road's window shows nothing under Wine).

#include <gtest/gtest.h>

#include <memory>

#include "hooks/model_pass_program_draw.h"
#include "native_graphics/backend/d3d12/native_d3d12_backend.h"
#include "native_graphics/backend/native_backend_registry.h"
#include "test_support/suite_d3d12_backend.h"

namespace qel::native::material_test {
namespace {

class ModelPassProgramD3D12Test : public test::SuiteD3D12Backend<ModelPassDrawWorld> {};

TEST_F(ModelPassProgramD3D12Test, TheModelPassProgramDrawsAsTheActivationDoes) {
  ASSERT_NE(device_, nullptr);
  DrawTheModelPassProgramAsTheActivation(*device_, nullptr, nullptr);
}

}  // namespace
}  // namespace qel::native::material_test
