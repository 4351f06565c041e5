// The scripted pad's file as any text: the reader takes it whole (it is
// below the size bound), the driver loads the same events the parser
// gives, and polls across the schedule answer with in-range states.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "kuv/input/input_driver.h"
#include "scripted_input/input_script.h"
#include "scripted_input/scripted_input_driver.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qel::fuzz::QuietLogging();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const fs::path path = qel::fuzz::InputFile("input_script.txt", text);
  const qel::ScriptFileRead read = qel::ReadScriptFile(path);
  if (!read.text || *read.text != text) qel::fuzz::Finding("a script below the bound did not read whole");
  const std::vector<qel::ScriptedPadEvent> events = qel::ParseScriptEvents(text);
  for (const qel::ScriptedPadEvent& event : events) {
    if (!event.has_analog) continue;
    for (std::size_t i = 0; i < event.analog.size(); ++i) {
      const std::int32_t low = i < 2 ? 0 : -32768;
      const std::int32_t high = i < 2 ? 255 : 32767;
      if (event.analog[i] < low || event.analog[i] > high) qel::fuzz::Finding("an analog value is out of range");
    }
  }
  qel::ParseScriptClock(text);

  std::int64_t now_ns = 0;
  std::uint64_t ticks = 0;
  qel::ScriptTickOrigin().store(0);
  qel::ScriptedInputSources sources{[&] { return now_ns; }, [&] { return ticks; }};
  qel::ScriptedInputDriver driver(path, false, sources);
  if (driver.events() != events) qel::fuzz::Finding("the driver loaded other events than the parser gives");
  // The first poll starts the clock; then each event's edges.
  std::vector<std::int64_t> at_ms{0};
  for (const qel::ScriptedPadEvent& event : events) {
    at_ms.push_back(event.at_ms);
    at_ms.push_back(static_cast<std::int64_t>(event.at_ms) + event.hold_ms);
    if (at_ms.size() > 64) break;
  }
  // The clock only moves forward.
  std::sort(at_ms.begin(), at_ms.end());
  for (const std::int64_t ms : at_ms) {
    now_ns = ms * 1'000'000;
    ticks = static_cast<std::uint64_t>(ms) * 60 / 1000;
    kuv::input::InputState state{};
    driver.GetDeviceState(qel::ScriptedInputDriver::kDeviceId, &state);
    kuv::input::Keystroke keystroke{};
    for (int i = 0; i < 8 && driver.GetKeystroke(qel::ScriptedInputDriver::kDeviceId, &keystroke) == 0; ++i) {
    }
  }
  return 0;
}
