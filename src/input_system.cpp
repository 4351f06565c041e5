#include "input_system.h"

#include "input_latency/input_latency.h"
#include "kuv/input/input_system.h"
#include "native_kbm/kbm_latency_marks.h"
#include "native_kbm_driver/native_kbm_driver.h"
#include "scripted_input/scripted_input_driver.h"
#include "scripted_input/scripted_input_setup.h"

namespace qel {
namespace {

// Keyboard and mouse input and the merge's polls go to the latency tracker.
const kbm::LatencyMarks kKbmLatencyMarks{
    [](kbm::InputMarkKind kind) {
      latency::MarkInput(kind == kbm::InputMarkKind::kKey ? latency::InputKind::kKey : latency::InputKind::kMouse);
    },
    [] { latency::MarkTickIdle(); }, [] { latency::MarkTickActive(); }};

}  // namespace

std::unique_ptr<kuv::system::IInputSystem> CreateInputSystem(bool flag) {
  std::unique_ptr<kuv::input::InputSystem> system = kuv::input::CreateDefaultInputSystem(flag);
  kbm::SetLatencyMarks(&kKbmLatencyMarks);
  // After the pads: with one connected it stays player 1's device.
  system->AddDriver(std::make_unique<NativeKbmDriver>());
  // The scripted pad last; with it every device serves player 1.
  AddScriptedInput(*system, ScriptedInputEnvironment::FromProcess(), ScriptedInputSources::Process());
  return system;
}

}  // namespace qel
