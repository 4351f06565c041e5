#pragma once

// The scripted pad: an input driver that answers the guest's controller
// reads from a timed schedule (a script file or the built-in one), on wall
// time since its first poll or on game time in simulation ticks.
//
// The runtime's input system serialises one driver's calls (polls from the
// guest threads, keystroke reads), so the driver keeps no lock.

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <vector>

#include "kuv/input/input_driver.h"
#include "scripted_input/input_script.h"

namespace qel {

// The tick the script clock counts from: 0 until the driver's first poll,
// then the simulation tick of that poll plus one. Any thread; atomic.
std::atomic<std::uint64_t>& ScriptTickOrigin();

struct ScriptedInputSources {
  std::function<std::int64_t()> now_ns;
  std::function<std::uint64_t()> simulation_ticks;
  // The process's steady clock and SimulationTickCounter.
  static ScriptedInputSources Process();
};

class ScriptedInputDriver final : public kuv::input::InputDriver {
 public:
  static constexpr std::uint32_t kDeviceId = 0x5C71A7ED;
  // Keystrokes the guest has not read are dropped from the front past this.
  static constexpr std::size_t kMaxQueuedKeystrokes = 4096;

  // `script` is a file path or "default"; `reload` enables the live reload.
  // Loads the schedule at once.
  ScriptedInputDriver(std::filesystem::path script, bool reload, ScriptedInputSources sources);

  void EnumerateDevices(std::vector<kuv::input::DeviceInfo>& devices) override;
  std::uint32_t GetDeviceState(std::uint32_t device_id, kuv::input::InputState* out) override;
  std::uint32_t GetCapabilities(std::uint32_t device_id, kuv::input::Capabilities* out) override;
  std::uint32_t SetVibration(std::uint32_t device_id, const kuv::input::Vibration& vibration) override;
  std::uint32_t GetKeystroke(std::uint32_t device_id, kuv::input::Keystroke* out) override;

  const std::vector<ScriptedPadEvent>& events() const { return events_; }
  ScriptClock clock() const { return clock_; }

 private:
  struct QueuedKeystroke {
    std::uint16_t virtual_key = 0;
    std::uint16_t flags = 0;
  };

  void Load(const std::filesystem::path& script, bool reload);
  std::uint32_t ScheduleTime(std::uint64_t ticks, std::uint32_t wall_ms);
  void QueueKeystroke(std::uint16_t virtual_key, bool down);

  ScriptedInputSources sources_;
  std::vector<ScriptedPadEvent> events_;
  std::int64_t start_ns_ = 0;
  ScriptClock clock_ = ScriptClock::kWall;
  std::uint64_t start_ticks_ = 0;
  bool saw_tick_ = false;
  bool fell_back_ = false;
  bool warned_ = false;
  std::uint32_t polls_ = 0;
  // -1 before the first poll; wider than the mask so that 0xFFFF is a state.
  std::int32_t last_buttons_ = -1;
  std::array<std::int32_t, 6> last_analog_{};
  bool polled_ = false;
  std::filesystem::path reload_path_;
  ScriptStamp reload_stamp_;
  std::int64_t next_reload_check_ns_ = 0;
  std::deque<QueuedKeystroke> keystrokes_;
};

}  // namespace qel
