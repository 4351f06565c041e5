/*
 * Plays a timed script as if it were a game pad. Load takes the events and the clock from a file
 * or the built-in schedule; GetDeviceState then works out the schedule time, looks for a changed
 * file if asked to, combines the events active at that time and writes the pad state. Start and A
 * changes between two polls become queued keystrokes for GetKeystroke, so without polls there are
 * none. Time counts from the first poll, not from loading, in wall milliseconds or simulation
 * ticks.
 */
#include "scripted_input/scripted_input_driver.h"

#include <algorithm>
#include <atomic>

#include <spdlog/spdlog.h>

#include "console/scripted_input_base.h"
#include "kuv/logging.h"
#include "kuv/utf8_path.h"
#include "native_graphics/hooks/frame/simulation_tick_counter.h"
#include "tsc_steady_clock.h"

namespace qel {
namespace {

constexpr std::int64_t kReloadCheckNs = 1'000'000'000;
// How long the game clock may stand at zero after the first poll before wall time takes over.
constexpr std::uint32_t kGameClockFallbackMs = 10'000;
constexpr std::uint64_t kTicksPerSecond = 60;
// Beyond this many ticks the millisecond time no longer fits 32 bits.
constexpr std::uint64_t kMaxTimedTicks = 0x0F5C291F;
constexpr std::uint16_t kStartBit = 0x0010;
constexpr std::uint16_t kABit = 0x1000;
// The pad's start and A virtual keys.
constexpr std::uint16_t kPadStartKey = 0x5814;
constexpr std::uint16_t kPadAKey = 0x5800;
constexpr std::uint16_t kKeyDown = 1;
constexpr std::uint16_t kKeyUp = 2;

spdlog::logger& Core() { return *kuv::GetLogger("core"); }

const char* ClockName(ScriptClock clock) { return clock == ScriptClock::kGame ? "game" : "wall"; }

void WarnRefusedLines(const std::filesystem::path& script, const std::vector<std::string>& refused) {
  for (const std::string& line : refused) {
    Core().warn("Scripted pad: {} of {} is no event and is skipped", line, kuv::PathToUtf8(script));
  }
}

}  // namespace

std::atomic<std::uint64_t>& ScriptTickOrigin() { return ScriptedInputBase(); }

ScriptedInputSources ScriptedInputSources::Process() {
  // Relaxed is enough here: only the number itself is used, and no other data is read on the
  // strength of it.
  return {&SteadyClockNowNs, [] { return SimulationTickCounter().load(std::memory_order_relaxed); }};
}

ScriptedInputDriver::ScriptedInputDriver(std::filesystem::path script, bool reload, ScriptedInputSources sources)
    : sources_(std::move(sources)) {
  Load(script, reload);
}

void ScriptedInputDriver::Load(const std::filesystem::path& script, bool reload) {
  // The word is compared as a whole path, so "./default" still names a file.
  const bool built_in = script == std::filesystem::path("default");
  bool loaded = false;
  if (!built_in) {
    const ScriptFileRead read = ReadScriptFile(script);
    if (read.text) {
      std::vector<std::string> refused;
      events_ = ParseScriptEvents(*read.text, &refused);
      WarnRefusedLines(script, refused);
      clock_ = ParseScriptClock(*read.text);
      loaded = true;
    } else {
      // A mistyped path must not pass for the schedule it named.
      Core().warn("Scripted pad: the script {} {}; the built-in schedule runs", kuv::PathToUtf8(script), read.failure);
    }
  }
  if (!loaded) {
    events_ = BuiltInScriptSchedule();
    clock_ = ScriptClock::kWall;
  }
  if (reload && !built_in) {
    reload_path_ = script;
    // Reads the file again to set the stamp, so that an unchanged file is not reloaded at the
    // first check. No refused list is passed, as Load has already logged those lines. If the file
    // is missing, the stamp stays unset, and a file that appears later replaces the built-in
    // schedule.
    ReloadScriptIfChanged(reload_path_, reload_stamp_, events_);
    Core().info("Scripted pad: live file reload enabled; schedule clock is retained");
  }
  start_ns_ = sources_.now_ns();
  Core().info("Scripted pad: {} events, clock={}", events_.size(), ClockName(clock_));
}

void ScriptedInputDriver::EnumerateDevices(std::vector<kuv::input::DeviceInfo>& devices) {
  devices.push_back({kDeviceId, "Scripted pad", "scripted", true});
}

std::uint32_t ScriptedInputDriver::ScheduleTime(std::uint64_t ticks, std::uint32_t wall_ms) {
  if (clock_ != ScriptClock::kGame) return wall_ms;
  const std::uint64_t dt = ticks - start_ticks_;
  // One tick rules out the fallback for good: if the ticks stop later, the schedule stands still
  // with them.
  if (dt != 0) saw_tick_ = true;
  if (dt == 0 && !saw_tick_) {
    // While waiting the time is 0, so an event at 0 ms is already active.
    if (wall_ms < kGameClockFallbackMs) return 0;
    // The change is permanent, and wall time has been running since the first poll: the schedule
    // jumps from 0 to 10000 ms or more, and events that end before that are skipped.
    clock_ = ScriptClock::kWall;
    fell_back_ = true;
    return wall_ms;
  }
  if (dt > kMaxTimedTicks) return 0xFFFFFFFFu;
  // Whole seconds and the remainder are converted apart: 125 ticks give 2 * 1000 + 5 * 1000 / 60 =
  // 2083 ms. Just under the tick limit the sum can still pass 32 bits, which the clamp below
  // catches.
  const std::uint64_t ms = (dt / kTicksPerSecond) * 1000 + ((dt % kTicksPerSecond) * 1000) / kTicksPerSecond;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(ms, 0xFFFFFFFFu));
}

void ScriptedInputDriver::QueueKeystroke(std::uint16_t virtual_key, bool down) {
  // A full queue loses its oldest entry, so the newest changes are kept when nobody reads
  // keystrokes.
  if (keystrokes_.size() >= kMaxQueuedKeystrokes) keystrokes_.pop_front();
  keystrokes_.push_back({virtual_key, down ? kKeyDown : kKeyUp});
}

std::uint32_t ScriptedInputDriver::GetDeviceState(std::uint32_t, kuv::input::InputState* out) {
  const std::uint64_t ticks = sources_.simulation_ticks();
  const std::int64_t now = sources_.now_ns();
  if (!polled_) {
    // Both origins are taken in the same poll, so that wall and game time share one zero.
    start_ns_ = now;
    start_ticks_ = ticks;
    polled_ = true;
    // One is added, so a first poll at tick 0 still stores something other than 0.
    ScriptTickOrigin().store(ticks + 1, std::memory_order_relaxed);
  }
  const auto wall_ms = static_cast<std::uint32_t>(static_cast<std::uint64_t>(now - start_ns_) / 1'000'000);
  const std::uint32_t t = ScheduleTime(ticks, wall_ms);
  if (fell_back_ && !warned_) {
    warned_ = true;
    Core().warn("Scripted pad: no simulation ticks {} ms after the first poll; game clock falls back to wall time",
                wall_ms);
  }
  if (!reload_path_.empty() && now >= next_reload_check_ns_) {
    // Moved on before the file is looked at, so a file that cannot be read is also tried just once
    // a second.
    next_reload_check_ns_ = now + kReloadCheckNs;
    std::vector<std::string> refused;
    // Time does not restart: a new event whose window is already past is not played, and one whose
    // window holds t begins in this poll.
    if (ReloadScriptIfChanged(reload_path_, reload_stamp_, events_, &refused)) {
      WarnRefusedLines(reload_path_, refused);
      Core().info("Scripted pad: reloaded {} events at {} ms", events_.size(), t);
    }
  }

  std::uint16_t buttons = 0;
  const std::array<std::int32_t, 6>* analog_source = nullptr;
  for (const ScriptedPadEvent& event : events_) {
    // Active from at_ms up to but not including the end, so a hold of 0 has no effect. The sum is
    // made in 64 bits: in 32, 4294967000 + 1000 would wrap to 704.
    if (t < event.at_ms || std::uint64_t{t} >= std::uint64_t{event.at_ms} + event.hold_ms) continue;
    buttons = static_cast<std::uint16_t>(buttons | event.buttons);
    // Buttons of overlapping events add up, but the analog values come as a set from the last
    // active event in file order that has them.
    if (event.has_analog) analog_source = &event.analog;
  }
  const std::array<std::int32_t, 6> analog = analog_source ? *analog_source : std::array<std::int32_t, 6>{};

  if (analog != last_analog_) {
    Core().info("Scripted pad: analog LT={} RT={} LX={} LY={} RX={} RY={} at {} ms", analog[0], analog[1], analog[2],
                analog[3], analog[4], analog[5], t);
    last_analog_ = analog;
  }
  if (polls_ < 3 || buttons != last_buttons_) {
    Core().info("Scripted pad: state buttons=0x{:04X} at {} ms (calls {})", buttons, t, polls_);
  }
  // A poll stores 0 to 65535, so -1 stands for no earlier poll: buttons already down at the first
  // one give no keystroke.
  if (last_buttons_ != -1 && buttons != last_buttons_) {
    // The XOR leaves the bits that changed: going from 0x0010 to 0x1000 gives 0x1010, so start up
    // is queued and then A down.
    const auto changed = static_cast<std::uint16_t>(buttons ^ static_cast<std::uint16_t>(last_buttons_));
    if ((changed & kStartBit) != 0) QueueKeystroke(kPadStartKey, (buttons & kStartBit) != 0);
    if ((changed & kABit) != 0) QueueKeystroke(kPadAKey, (buttons & kABit) != 0);
  }
  last_buttons_ = buttons;

  if (out) {
    // Rises with each poll, even when the state is the same as before.
    out->packet_number = polls_ + 1;
    out->gamepad.buttons = buttons;
    out->gamepad.left_trigger = static_cast<std::uint8_t>(analog[0] & 0xFF);
    out->gamepad.right_trigger = static_cast<std::uint8_t>(analog[1] & 0xFF);
    // The parser has already limited the range, so the mask loses nothing: -32768 becomes 0x8000
    // and then -32768 again.
    out->gamepad.thumb_lx = static_cast<std::int16_t>(static_cast<std::uint16_t>(analog[2] & 0xFFFF));
    out->gamepad.thumb_ly = static_cast<std::int16_t>(static_cast<std::uint16_t>(analog[3] & 0xFFFF));
    out->gamepad.thumb_rx = static_cast<std::int16_t>(static_cast<std::uint16_t>(analog[4] & 0xFFFF));
    out->gamepad.thumb_ry = static_cast<std::int16_t>(static_cast<std::uint16_t>(analog[5] & 0xFFFF));
  }
  ++polls_;
  return kuv::input::kErrorSuccess;
}

std::uint32_t ScriptedInputDriver::GetCapabilities(std::uint32_t, kuv::input::Capabilities* out) {
  if (out) {
    *out = {};
    out->type = 1;
    out->sub_type = 1;
    // A script may set any of the 16 bits, so all are reported as present.
    out->gamepad.buttons = 0xFFFF;
  }
  return kuv::input::kErrorSuccess;
}

std::uint32_t ScriptedInputDriver::SetVibration(std::uint32_t, const kuv::input::Vibration&) {
  // Accepted and ignored: a script has nothing that could vibrate.
  return kuv::input::kErrorSuccess;
}

std::uint32_t ScriptedInputDriver::GetKeystroke(std::uint32_t, kuv::input::Keystroke* out) {
  if (keystrokes_.empty()) return kuv::input::kErrorDeviceNotConnected;
  const QueuedKeystroke keystroke = keystrokes_.front();
  // The entry is used up even when out is null.
  keystrokes_.pop_front();
  if (out) *out = {keystroke.virtual_key, 0, keystroke.flags, 0, 0};
  return kuv::input::kErrorSuccess;
}

}  // namespace qel
