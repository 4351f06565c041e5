// A console script (qel_exec, exec) as any text: the reader refuses it with
// its own error line or queues its commands, and the engine-step pump runs
// them for a few dozen steps (outside a mission, as before the title's
// first mission) without ever failing; a script may exec itself (it is
// "self.cfg" in the working folder) up to the nesting bound. The same text
// also comes as one typed line.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

#include "console/console_service.h"
#include "console/game_commands.h"
#include "console/scripted_input_base.h"
#include "fuzz_support.h"
#include "native_graphics/hooks/frame/simulation_tick_counter.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSteps = 40;
// Far more than a fuzz input's commands and 64 nested execs of it queue,
// far less than an alias loop that doubles at every turn.
constexpr std::size_t kMaxQueued = 1u << 22;

bool NoMission(const qel::console::EngineFrame&) { return false; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qel::fuzz::QuietLogging();
  // Relative script names resolve in the working folder first.
  fs::current_path(qel::fuzz::Scratch().path());
  qel::console::SetMissionProbeForTest(&NoMission);
  qel::fuzz::ChangedOptions();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const fs::path path = qel::fuzz::InputFile("self.cfg", text);
  qel::fuzz::ResetOptions();
  qel::SimulationTickCounter().store(0);
  qel::ScriptedInputBase().store(0);
  auto service = std::make_unique<qel::console::Service>();
  service->Initialize({});
  const bool queued = service->ExecFile(path.string(), "fuzz");
  if (!queued && service->GetStatus().scripts != 0) qel::fuzz::Finding("a refused script was queued");
  service->Submit(text, "console");
  for (int step = 1; step <= kSteps; ++step) {
    qel::SimulationTickCounter().store(static_cast<std::uint64_t>(step) * 30);
    service->EngineStepBegin(nullptr, nullptr, 1);
    service->EngineStepEnd();
    // Alias expansion keeps the console's depth rule in a script too: what
    // waits never grows past what the text and its execs could queue.
    std::size_t queued = 0;
    {
      std::lock_guard lock(service->mutex());
      for (const auto& script : service->scripts()) {
        queued += script->pending.size();
        for (const qel::console::QueuedCommand& command : script->pending) {
          if (command.depth > qel::console::Registry::kAliasDepth) qel::fuzz::Finding("an alias nested past the depth");
        }
      }
    }
    if (queued > kMaxQueued) qel::fuzz::Finding("a script whose queue keeps growing");
  }
  return 0;
}
