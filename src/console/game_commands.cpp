/*
 * Puts the game-facing console commands into the registry and carries them out against guest
 * memory, either by reading and writing player fields directly or by calling guest routines.
 * RegisterGameCommands comes first: it stores the service that later reports go through and hooks
 * RunGameStepUpkeep into the engine step. Most handlers finish within their own call, but spawn
 * and effects only check their arguments, fix their positions and queue a StepTask, which the
 * upkeep runs once per step until it returns true. God and ammo likewise only flip shared atomic
 * switches, and the upkeep applies these to the player at each step. Guest pointers are tested for
 * a plausible record before many of the calls that would walk them.
 */
#include "console/game_commands.h"

#include <spdlog/logger.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <utility>

#include "console/console_game.h"
#include "console/console_parsing.h"
#include "console/console_service.h"
#include "kuv/byte_order.h"
#include "kuv/cvar_define.h"
#include "kuv/logging.h"
#include "present_hook/frame_stats.h"
#include "native_graphics/hooks/frame/frame_loop_seams.h"

// The spawn task reads this anew at each step, so a change also affects a spawn already under way.
// It has to be at least 1: with 0 the task would create nothing and stay queued for as long as the
// mission lasts.
KUV_DEFINE_int32(qel_console_spawn_per_tick, 20, "QELVANE",
                 "Console spawn: objects created per simulation tick (larger spawns spread over ticks)",
                 .range(1, 1000));

namespace qel::console {
namespace {

// Null selects the built-in test in IsMissionRunning; a probe put here replaces that test
// entirely.
std::atomic<MissionProbe> g_probe{nullptr};
// Not owned. RegisterGameCommands sets it, and spawn and effects copy the pointer into their tasks
// when they queue them, so the service has to outlive the queued tasks. Null just means that a
// task works without reporting.
std::atomic<Service*> g_service{nullptr};
// Keeps a second RegisterGameCommands from hooking the upkeep in twice, which would run each task
// twice per step. A plain bool, so registration has to stay on one thread.
bool g_upkeep_registered = false;

// Guards Tasks(). A function-local static is built on first use, so it is ready even for a caller
// that runs during static initialization.
std::mutex& TaskMutex() {
  static std::mutex mutex;
  return mutex;
}
// Touch the list only with TaskMutex() held. Its order is the order in which the tasks run within
// a step.
std::vector<StepTask>& Tasks() {
  static std::vector<StepTask> tasks;
  return tasks;
}

// Each row holds the short name, the SGO name that becomes the object's file name, the text for
// 'spawn list', the faction to assign, the guest class name and a height. A height above 0 is
// added to the base height; 0 puts the object on the ground by a sweep. Several rows share a
// class, and killall filters by class, so 'killall redant' matches clGiantAnt and with it the
// black ants and the queen too.
constexpr EnemyType kEnemyTypes[kEnemyTypeCount] = {
    {"ant", "GiantAnt01", "black giant ant (durability 60)", 1, "clGiantAnt", 0},
    {"ant015", "GiantAnt015", "black giant ant, mission 1 variant (60)", 1, "clGiantAnt", 0},
    {"redant", "GiantAnt02", "red giant ant (180)", 1, "clGiantAnt", 0},
    {"queen", "GiantAntQueen", "giant ant queen (2000)", 1, "clGiantAnt", 0},
    {"spider", "GiantSpider01", "giant spider (45)", 1, "clGiantSpider", 0},
    {"spiderlord", "GiantSpiderLord", "giant spider lord (2000)", 1, "clGiantSpider", 0},
    {"ufo", "UfoSmall01", "small UFO gunship (50)", 1, "clUfoSmall01", 30},
    {"ufo2", "UfoSmall02", "small UFO gunship, type 2 (200)", 1, "clUfoSmall01", 30},
    {"ufo3", "UfoSmall03", "small UFO gunship, type 3 (200)", 1, "clUfoSmall01", 30},
    {"carrier", "UfoCarrier01", "UFO carrier / dropship (600)", 1, "clUfoCarrier01", 80},
    {"vormag", "AlienTankCC", "Vormag walking robot, twin cannon (300)", 1, "clAlienTank01", 0},
    {"vormagkk", "AlienTankKK", "Vormag, KK arms (300)", 1, "clAlienTank01", 0},
    {"vormagmc", "AlienTankMC", "Vormag, MC arms (300)", 1, "clAlienTank01", 0},
    {"vormagmm", "AlienTankMM", "Vormag, MM arms (300)", 1, "clAlienTank01", 0},
    {"vormagmo", "AlienTankMO", "Vormag, MO arms (300)", 1, "clAlienTank01", 0},
    {"vormagoc", "AlienTankOC", "Vormag, OC arms (300)", 1, "clAlienTank01", 0},
    {"vormagoo", "AlienTankOO", "Vormag, OO arms (300)", 1, "clAlienTank01", 0},
    {"vormagrr", "AlienTankRR", "Vormag, RR arms (300)", 1, "clAlienTank01", 0},
    {"bigvormag", "AlienTankBCC", "large Vormag, twin cannon (1200)", 1, "clAlienTank01", 0},
    {"bigvormagmm", "AlienTankBMM", "large Vormag, MM arms (1200)", 1, "clAlienTank01", 0},
    {"bigvormagrr", "AlienTankBRR", "large Vormag, RR arms (1200)", 1, "clAlienTank01", 0},
    {"anthill", "AntHill01", "ant hill (800)", 1, "clAntHill", 0},
    {"monster", "Monster01", "Drakmor, the kaiju (8000)", 1, "clMonster01", 0},
    {"mech", "MonsterMech01", "mechanical kaiju (15000)", 1, "clMonster01Mech", 0},
    {"walker", "Alien4LegTank01", "four-legged walker boss (5000)", 1, "clAlien4LegTank01", 0},
    {"civilian", "PeopleM01", "civilian, man (30)", 3, "clFriendPeople", 0},
    {"civilianf", "PeopleF01", "civilian, woman (30)", 3, "clFriendPeople", 0},
};

// Indexed by faction list number, the same number that CollectFactionObjects takes: list 1, which
// killall works through, is "invaders".
constexpr const char* kFactionNames[kFactionLists] = {"QEL/player", "invaders", "faction2", "civilians", "faction4"};

// MinGW's printf checks default to Microsoft's formats; clang knows only
// the plain name.
#if defined(__clang__)
#define QEL_LINE_FORMAT [[gnu::format(printf, 1, 2)]]
#else
#define QEL_LINE_FORMAT [[gnu::format(gnu_printf, 1, 2)]]
#endif

// One report line, cut at 511 characters like the console's own.
QEL_LINE_FORMAT std::string Line(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  return buffer;
}

// Each entry brings its own leading space, so the result can follow a sentence directly and an
// empty map adds nothing: {clGiantAnt: 3, clMonster01: 1} gives " clGiantAnt=3 clMonster01=1". The
// callers pass the result through Line again, so a long list is cut there.
std::string ClassList(const std::map<std::string, int>& counts) {
  std::string text;
  for (const auto& [name, count] : counts) text += Line(" %s=%d", name.c_str(), count);
  return text;
}

// Without a frame the caller gets a shared empty one, with a null base and tick 0. As all such
// callers share it, nothing may be written to it.
EngineFrame& FrameOf(const Invocation& invocation) {
  static EngineFrame none;
  if (invocation.context != nullptr && invocation.context->frame != nullptr) return *invocation.context->frame;
  return none;
}

// A missing argument reads as an empty view, which the number parsers turn into their fallback, so
// an absent optional argument and a blank one act alike. The view points into the invocation's own
// strings and must not outlive them.
std::string_view ArgText(const Invocation& invocation, std::size_t index) {
  if (index >= invocation.args.size()) return {};
  return TrimSpace(invocation.args[index]);
}

// All or nothing: the whole text has to be one decimal integer that fits 64 bits, so "12x", "1.5"
// and an overflowing number all give the fallback. from_chars accepts no leading plus, hence its
// removal first: "+7" gives 7.
std::int64_t WholeNumberOr(std::string_view text, std::int64_t fallback) {
  text = TrimSpace(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return fallback;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return fallback;
  return value;
}

std::vector<std::string> Words(std::initializer_list<const char*> words) { return {words.begin(), words.end()}; }

// Lists the short names only, to keep the suggestions brief; FindEnemyType accepts the SGO names
// as well.
std::vector<std::string> EnemyNamesThen(std::initializer_list<const char*> extra) {
  std::vector<std::string> words;
  for (const EnemyType& type : kEnemyTypes) words.emplace_back(type.name);
  for (const char* word : extra) words.emplace_back(word);
  return words;
}

ArgSpec Arg(std::string name, ArgKind kind, bool optional, double min, double max,
            std::vector<std::string> choices = {}) {
  ArgSpec arg;
  arg.name = std::move(name);
  arg.kind = kind;
  arg.optional = optional;
  arg.min = min;
  arg.max = max;
  // The function is set only when there are words, so an ArgSpec without choices can be told from
  // one whose list is empty. The lambda owns the list and hands out a copy at each call.
  if (!choices.empty()) arg.choices = [choices = std::move(choices)] { return choices; };
  return arg;
}
constexpr double kInf = std::numeric_limits<double>::infinity();
// For arguments where the words are suggestions and the handler has the last say: KillAll also
// takes guest class names that are not in its list. The infinite bounds stand for no range.
ArgSpec TextArg(std::string name, bool optional, std::vector<std::string> choices = {}) {
  return Arg(std::move(name), ArgKind::Text, optional, -kInf, kInf, std::move(choices));
}

// ---- killall, pos, teleport, destroy

void KillAll(Invocation& invocation) {
  GuestCalls calls(FrameOf(invocation));
  bool remove = false;
  bool spawned_only = false;
  std::string filter;
  // The words may come in any order, and the last type word wins. A known type becomes its class
  // name; any other word is taken as a class name itself. 'killall remove spider' thus sets remove
  // and the filter clGiantSpider, while 'all' changes nothing.
  for (const std::string& arg : invocation.args) {
    const std::string word = LowerAscii(arg);
    if (word == "remove") {
      remove = true;
    } else if (word == "spawned") {
      spawned_only = true;
    } else if (word != "all") {
      const EnemyType* type = FindEnemyType(word);
      filter = type != nullptr ? type->class_name : word;
    }
  }
  // The list is collected in full before the first guest call, so a kill that changes the guest's
  // own list cannot disturb this loop.
  const std::vector<std::uint32_t> objects = CollectFactionObjects(calls.reader, 1);
  std::unordered_set<std::uint32_t>& spawned = SpawnedObjects();
  std::map<std::string, int> done;
  std::map<std::string, int> survived;
  for (std::uint32_t object : objects) {
    const std::string name = GuestClassName(calls.reader, object);
    if (!filter.empty() && LowerAscii(name) != LowerAscii(filter)) continue;
    if (spawned_only && spawned.count(object) == 0) continue;
    // The removal routine's result is not looked at: each object handed to it counts as removed,
    // so with 'remove' nothing can land in the survivors.
    if (remove) {
      CallGuestFunction(calls, 0x821C0ED8, IntArgs({object}));
      ++done[name];
      continue;
    }
    // The scratch cursor is put back after each object, so the damage record reuses the same space
    // and a long list cannot use the scratch area up.
    const std::uint32_t saved = calls.scratch_cursor;
    const std::uint32_t damage = AllocGuestScratch(calls, 128, 16);
    WriteU32(calls.memory, damage + 0x14, 0xFFFFFFFFu);
    // Far above the highest durability in the type table, 15000, so that a single hit is enough
    // for whatever takes damage at all.
    WriteF32(calls.memory, damage + 0x18, 1.0e9f);
    const std::uint32_t result = CallGuestFunction(calls, 0x820D59D0, IntArgs({object, damage, 1}));
    calls.scratch_cursor = saved;
    // Only result 2 counts as a kill. Any other result is filed as a survivor and leads to the
    // hint to use 'remove'.
    ++(result == 2 ? done : survived)[name];
  }
  // Forgets spawned addresses that are no longer in faction list 1. The list was taken before the
  // kills, so an object killed just now is still present here and leaves the set at a later
  // killall.
  const std::unordered_set<std::uint32_t> present(objects.begin(), objects.end());
  std::erase_if(spawned, [&present](std::uint32_t object) { return present.count(object) == 0; });
  int total = 0;
  for (const auto& entry : done) total += entry.second;
  // The second figure is the whole faction list, including what the filter skipped: with 3 spiders
  // among 13 invaders, 'killall spider' reports 3 of 13.
  invocation.Print(Line("killall: %s %d of %zu enemies%s", remove ? "removed" : "killed", total, objects.size(),
                        ClassList(done).c_str()),
                   Severity::Ok);
  for (const auto& [name, count] : survived) {
    invocation.Print(Line("killall: %d %s survived (invulnerable or scripted); try 'killall %s remove'", count,
                          name.c_str(), name.c_str()),
                     Severity::Warning);
  }
}

void Pos(Invocation& invocation) {
  const std::uint8_t* memory = FrameOf(invocation).base;
  const std::uint32_t player = FindPlayerObject(memory);
  // Zero means no player object. Without this return the field offsets would be added to 0 and
  // unrelated guest memory would be printed as a position.
  if (player == 0) {
    invocation.Error("pos: no player object (not in a mission)");
    return;
  }
  // Radians to degrees: a heading of 1.5708 prints as 90.0.
  const float heading = PlayerCameraHeading(memory) * 180.0f / 3.1415927f;
  invocation.Print(Line("pos: %.2f %.2f %.2f  heading %.1f deg  health %.0f/%.0f  (object 0x%08X)",
                        ReadF32(memory, player + kPlayerPosition), ReadF32(memory, player + kPlayerPosition + 4),
                        ReadF32(memory, player + kPlayerPosition + 8), heading,
                        ReadF32(memory, player + kPlayerHealth), ReadF32(memory, player + kPlayerMaxHealth), player),
                   Severity::Plain);
}

void Teleport(Invocation& invocation) {
  std::uint8_t* memory = FrameOf(invocation).base;
  const std::uint32_t player = FindPlayerObject(memory);
  if (player == 0) {
    invocation.Error("teleport: no player object (not in a mission)");
    return;
  }
  const float xyz[3] = {static_cast<float>(ArgNumber(invocation, 0, 0.0)),
                        static_cast<float>(ArgNumber(invocation, 1, 0.0)),
                        static_cast<float>(ArgNumber(invocation, 2, 0.0))};
  // The player record holds the position twice, and both copies get the same value; writing just
  // one would leave them in disagreement. 'pos' reads kPlayerPosition, so it shows the new place
  // at once, before the next step has run.
  for (std::uint32_t i = 0; i < 3; ++i) {
    WriteF32(memory, player + kPlayerStepPosition + 4 * i, xyz[i]);
    WriteF32(memory, player + kPlayerPosition + 4 * i, xyz[i]);
  }
  invocation.Print(Line("teleport: %.2f %.2f %.2f (the next step moves the player from there)", xyz[0], xyz[1], xyz[2]),
                   Severity::Ok);
}

// Checks what the argument list alone cannot express. A bare radius takes the place of the word
// 'radius', so only the maximum may follow it: 'destroy 50 3' passes, 'destroy 50 3 2' has too
// many. An empty list passes here, and Destroy answers an empty mode with its usage line.
std::string CheckDestroyArguments(const std::vector<std::string>& args) {
  if (args.empty()) return {};
  const std::string mode = LowerAscii(args[0]);
  if (mode == "radius" || mode == "all" || mode == "nearest") return {};
  const double value = NumberOr(mode, std::nan(""));
  // Text that is no number arrives as NaN, for which every comparison is false; the negated test
  // therefore refuses it together with zero and negative values.
  if (!(value > 0.0) || !std::isfinite(value)) return "mode must be radius, all, nearest or a radius";
  if (args.size() > 2) return "too many arguments";
  return {};
}

// A map object picked for destruction, with position and class name read before any of the
// destroying calls, so that the hit and the report don't depend on what those calls leave behind.
// The distance is horizontal, from the player, and ignores y.
struct Standing {
  std::uint32_t object;
  float x, y, z, distance;
  std::string name;
};

// Works in stages: the mode gives a radius and a limit, a guest query gives candidates, these are
// narrowed to standing objects and sorted by distance, the limit cuts the list, and what is left
// is brought down one by one.
void Destroy(Invocation& invocation) {
  constexpr const char* kUsage = "destroy: usage: destroy <radius R | all | nearest [n] | R> [max]";
  GuestCalls calls(FrameOf(invocation));
  std::uint8_t* memory = calls.memory;
  const std::uint32_t player = FindPlayerObject(memory);
  if (player == 0) {
    invocation.Error("destroy: no player object (not in a mission)");
    return;
  }
  const std::string mode = invocation.args.empty() ? std::string() : LowerAscii(invocation.args[0]);
  const std::size_t argc = invocation.args.size();
  double radius = 0.0;
  // Where the optional maximum stands: index 1 after 'all' or a bare radius, index 2 after 'radius
  // R'. 'destroy 50 3' and 'destroy radius 50 3' both end with radius 50 and limit 3.
  std::size_t limit_index = 1;
  // The largest 64-bit value stands for no limit, as no list can be longer.
  std::uint64_t limit = ~0ull;
  bool nearest = false;
  if (mode == "all") {
    radius = 100000.0;
  } else if (mode == "radius") {
    radius = argc >= 2 ? ArgNumber(invocation, 1, 0.0) : 100.0;
    limit_index = 2;
  } else if (mode == "nearest") {
    radius = 100000.0;
    nearest = true;
    const std::int64_t n = argc >= 2 ? ArgWholeNumber(invocation, 1, 0) : 1;
    // Anything below 2, negative values included, becomes 1; this also keeps a negative number
    // from turning into a huge unsigned limit.
    limit = n < 2 ? 1 : static_cast<std::uint64_t>(n);
  } else if (const double r = NumberOr(mode, std::nan("")); !mode.empty() && std::isfinite(r)) {
    radius = r;
  } else {
    invocation.Error(kUsage);
    return;
  }
  // 'nearest' has already used its second argument as the count, so it must not be read again here
  // as a maximum.
  if (!nearest && limit_index < argc) {
    const std::int64_t n = ArgWholeNumber(invocation, limit_index, 0);
    limit = n < 2 ? 1 : static_cast<std::uint64_t>(n);
  }
  // The guest's query walks the grid record: without one there is nothing
  // to ask it.
  if (!ValidGuestRecord(ReadU32(memory, kMapGridSlot), 0x60)) {
    invocation.Error("destroy: no map grid");
    return;
  }
  const float px = ReadF32(memory, player + kPlayerPosition);
  const float py = ReadF32(memory, player + kPlayerPosition + 4);
  const float pz = ReadF32(memory, player + kPlayerPosition + 8);
  const float r = static_cast<float>(radius);
  const std::optional<MapBounds> bounds = MapGridBounds(memory);
  std::vector<std::uint32_t> candidates;
  // A sphere smaller than the map's half extent can be asked for directly around the player.
  // Larger radii, such as the 100000 of 'all', skip this query and go to the one over the whole
  // map.
  if (bounds && bounds->half > r) candidates = CollectObjectsInSphere(calls, px, py, pz, r);
  // Reached for a large radius or when the first query found nothing. It asks for the sphere over
  // the whole map and filters by horizontal distance, so height plays no part. Squares are
  // compared to save the root: with a radius of 50, an object 30 off in x and 40 in z is just
  // included, as 2500 <= 2500.
  if (candidates.empty() && bounds) {
    for (std::uint32_t object : CollectObjectsInSphere(calls, bounds->x, bounds->y, bounds->z, bounds->half)) {
      if (!ValidGuestRecord(object, 0x190)) continue;
      const float dx = ReadF32(memory, object + 0xA0) - px;
      const float dz = ReadF32(memory, object + 0xA8) - pz;
      if (dx * dx + dz * dz <= r * r) candidates.push_back(object);
    }
  } else if (!bounds) {
    candidates = CollectObjectsInSphere(calls, px, py, pz, r);
  }
  std::vector<Standing> records;
  for (std::uint32_t candidate : candidates) {
    if (!ValidGuestRecord(candidate, 0x190)) continue;
    // The guest routine turns a candidate into the object to act on, or gives 0 for one to be
    // skipped.
    const std::uint32_t object =
        CallGuestFunction(calls, 0x821E9348, IntArgs({candidate, 0, 0x82550D14, 0x82550CCC, 0}));
    // The value at 0x188 has to be positive for the object to count as standing; the negated
    // comparison drops NaN as well. The loop below sets this field to 0, so a later destroy passes
    // over what this one has brought down.
    if (object == 0 || !ValidGuestRecord(object, 0x190) || !(ReadF32(memory, object + 0x188) > 0.0f)) continue;
    const float x = ReadF32(memory, object + 0xA0);
    const float y = ReadF32(memory, object + 0xA4);
    const float z = ReadF32(memory, object + 0xA8);
    const float dx = x - px;
    const float dz = z - pz;
    records.push_back({object, x, y, z, std::sqrt(dx * dx + dz * dz), GuestClassName(memory, object)});
  }
  // Sorting has to come before the cut, so that the limit keeps the nearest: 'nearest 2' with
  // distances 12, 5 and 30 keeps 5 and 12. Objects at equal distance stay in the order the query
  // gave.
  std::stable_sort(records.begin(), records.end(),
                   [](const Standing& a, const Standing& b) { return a.distance < b.distance; });
  // Taken before the cut, so that the report can say 2 of 3.
  const std::size_t total = records.size();
  if (limit < records.size()) records.resize(limit);
  std::map<std::string, int> counts;
  for (const Standing& record : records) {
    const std::uint32_t saved = calls.scratch_cursor;
    // Two linked records: the first holds the eight floats of the hit, 32 bytes, and right after
    // them, at 0x20, the address of the second.
    const std::uint32_t a = AllocGuestScratch(calls, 48, 16);
    const std::uint32_t b = AllocGuestScratch(calls, 32, 16);
    const float hit[8] = {record.x, record.y, record.z, 1.0f, 0.0f, -1.0f, 0.0f, 1.0f};
    for (std::uint32_t i = 0; i < 8; ++i) WriteF32(memory, a + 4 * i, hit[i]);
    WriteU32(memory, a + 0x20, b);
    WriteF32(memory, b + 0x18, 1.0e6f);
    WriteF32(memory, b + 0x1C, 1.0f);
    // Zeroed before the guest calls, so that they already find the object with nothing left in the
    // field.
    WriteF32(memory, record.object + 0x188, 0.0f);
    CallGuestFunction(calls, 0x820B3818, IntArgs({record.object, a}));
    // The first table entry is read and called, so the table address must lie in the accepted
    // range with its four bytes in full: 0x825FFFFC passes, one higher does not. The sum is done
    // in 64 bits so that it cannot wrap. An address outside the range skips only this call; the
    // object is still counted.
    const std::uint32_t vtable = ReadU32(memory, record.object);
    if (vtable >= 0x82000000u && std::uint64_t{vtable} + 4 <= 0x82600000u) {
      CallGuestTarget(calls, ReadU32(memory, vtable), IntArgs({record.object, 0x82578660, a}));
    }
    calls.scratch_cursor = saved;
    ++counts[record.name];
  }
  invocation.Print(Line("destroy: %zu of %zu standing map objects within %.0f%s", records.size(), total, radius,
                        ClassList(counts).c_str()),
                   Severity::Ok);
}

// ---- god, ammo, timescale, stats

void God(Invocation& invocation, GameSwitches& switches) {
  // Without an argument the state flips; an argument that does not parse as on or off acts the
  // same way. Only the switches change here, and the player's record is written by
  // RunGameStepUpkeep.
  bool on = !switches.god_enabled.load();
  if (!invocation.args.empty()) on = ParseOnOff(invocation.args[0]).value_or(on);
  if (on) {
    switches.god_enabled.store(true);
    invocation.Ok("god: on");
    return;
  }
  // The exchange tells whether god was on. Only a real change from on to off asks the upkeep to
  // clear the player's flag, so 'god off' while already off leaves a flag alone that the game set
  // itself.
  if (switches.god_enabled.exchange(false)) switches.god_release_pending.store(true);
  invocation.Ok("god: off");
}

// The argument is registered as text because of 'refill', so the on and off words have to be
// checked here.
std::string CheckAmmoArguments(const std::vector<std::string>& args) {
  if (args.empty()) return {};
  const std::string word = LowerAscii(args[0]);
  if (word == "refill" || ParseOnOff(word).has_value()) return {};
  return "ammo takes on, off or refill";
}

void Ammo(Invocation& invocation, GameSwitches& switches) {
  // A refill acts at once and so needs a player now. The switch below may be set outside a mission
  // as well, since the upkeep waits until it finds a player.
  if (!invocation.args.empty() && LowerAscii(invocation.args[0]) == "refill") {
    std::uint8_t* memory = FrameOf(invocation).base;
    const std::uint32_t player = FindPlayerObject(memory);
    if (player == 0) {
      invocation.Error("ammo: no player object (not in a mission)");
      return;
    }
    RefillPlayerAmmo(memory, player);
    invocation.Ok("ammo: refilled");
    return;
  }
  bool on = !switches.infinite_ammo.load();
  if (!invocation.args.empty()) on = ParseOnOff(invocation.args[0]).value_or(on);
  switches.infinite_ammo.store(on);
  invocation.Ok(on ? "ammo: infinite" : "ammo: normal");
}

void Timescale(Invocation& invocation, Service& service) {
  if (!invocation.args.empty()) {
    const double scale = ArgNumber(invocation, 0, 1.0);
    SetTimeScale(scale);
    // The command is registered without the Cheat flag and marks itself here, so that asking for
    // the scale or going back to 1 does not count as cheating.
    if (scale != 1.0) service.MarkCheat("timescale");
    if (spdlog::logger* logger = kuv::GetLoggerRaw(kuv::RegisterLogCategory("core"))) {
      logger->info("Console: timescale {}", scale);
    }
  }
  // Read back, so that the line shows the scale in force whether or not it was just changed: 0.5
  // prints 0.50 and 30 ticks per second.
  const double scale = TimeScale();
  invocation.Ok(Line("timescale: %.2f (%.0f simulation ticks per second; the game is frame-locked, so this is its speed)",
                     scale, 60.0 * scale));
}

void Stats(Invocation& invocation, Service& service) {
  EngineFrame& frame = FrameOf(invocation);
  const FrameFigures figures = ReadFrameFigures();
  invocation.Print(Line("frames: %.1f FPS, avg %.2f ms, min %.2f, max %.2f, 1%% low %.2f ms (5 s window, %u frames total)",
                        figures.fps, figures.avg_ms, figures.min_ms, figures.max_ms, figures.low1_ms, figures.frames));
  const Service::StepStatistics steps = service.step_statistics();
  invocation.Print(Line("simulation: tick %llu, %.1f steps/s, step dispatch avg %.2f ms, max %.2f ms (last second), "
                        "timescale %.2f",
                        static_cast<unsigned long long>(frame.tick), steps.steps_per_second, steps.step_ms_avg,
                        steps.step_ms_max, TimeScale()));
  const qel::native::NativeEffectsStatistics& effects = qel::native::EffectsStatistics();
  invocation.Print(Line("effects (last native frame): %u effect objects walked, %u filed for drawing, %u immediate "
                        "draws (per-pass GPU times and draw counts: qel_native_gpu_timings / qel_native_frame_times)",
                        effects.visited.load(std::memory_order_relaxed), effects.filed.load(std::memory_order_relaxed),
                        effects.drawn.load(std::memory_order_relaxed)));
  // A set, because an object can be in a faction list and in the map grid at once; each address
  // then counts once in the total and in its class.
  std::set<std::uint32_t> objects;
  std::string factions = "factions (live):";
  for (int list = 0; list < kFactionLists; ++list) {
    const std::vector<std::uint32_t> members = CollectFactionObjects(frame.base, list);
    factions += Line(" %s=%zu", kFactionNames[list], members.size());
    objects.insert(members.begin(), members.end());
  }
  invocation.Print(factions);
  std::size_t grid_count = 0;
  // The grid is asked through a guest call, which is made only during a running mission. Otherwise
  // the report goes on with the faction lists alone and a grid count of 0.
  if (IsMissionRunning(frame)) {
    if (const std::optional<MapBounds> bounds = MapGridBounds(frame.base)) {
      GuestCalls calls(frame);
      const std::vector<std::uint32_t> found = CollectObjectsInSphere(calls, bounds->x, bounds->y, bounds->z, bounds->half);
      grid_count = found.size();
      objects.insert(found.begin(), found.end());
    }
  }
  std::map<std::string, int> per_class;
  for (std::uint32_t object : objects) {
    std::string name = GuestClassName(frame.base, object);
    // Objects whose class name comes back empty are gathered under "?", so that the class counts
    // still add up to the total.
    ++per_class[name.empty() ? std::string("?") : name];
  }
  std::vector<std::pair<int, std::string>> sorted;
  for (auto& [name, count] : per_class) sorted.emplace_back(count, name);
  // Highest count first; on equal counts the names run backwards, so that clUfoSmall01 comes
  // before clGiantAnt. The order matters because only the first 16 classes are shown without
  // 'all'.
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second > b.second;
  });
  const bool all = !invocation.args.empty() && LowerAscii(invocation.args[0]) == "all";
  const std::size_t shown = all ? sorted.size() : std::min<std::size_t>(sorted.size(), 16);
  invocation.Print(Line("objects: %zu in %zu classes (faction lists and the %zu in the map grid)%s", objects.size(),
                        sorted.size(), grid_count, shown < sorted.size() ? "; 'stats all' lists every class" : ""));
  std::string row;
  for (std::size_t i = 0; i < shown; ++i) {
    row += Line("  %s=%d", sorted[i].second.c_str(), sorted[i].first);
    // Four classes to a line; the second test prints the last line even when it is short, so 6
    // classes give lines of 4 and 2.
    if (i % 4 == 3 || i + 1 == shown) {
      invocation.Print(row);
      row.clear();
    }
  }
  invocation.Print(Line("cheats: %s", service.cheats_used() ? "USED" : "none"));
}

// ---- effects

constexpr std::uint32_t kEffectManagerSlot = 0x82578770;
[[maybe_unused]] constexpr std::uint32_t kGroundRay = 0x821AD100;
[[maybe_unused]] constexpr std::uint32_t kGroundRayFilter = 0x821A3C78;
constexpr std::uint32_t kExplosion = 0x8210FF78;

// The guest's effect manager; 0 when the slot holds no record of it.
std::uint32_t EffectManager(const std::uint8_t* memory) {
  const std::uint32_t manager = ReadU32(memory, kEffectManagerSlot);
  return ValidGuestRecord(manager, 4) ? manager : 0;
}

// Checks that there is a player and an effect manager, fixes the centre and the figures, and
// leaves the explosions to a step task. The answer printed at once announces the work; the task
// reports when it ends.
void Effects(Invocation& invocation) {
  EngineFrame& frame = FrameOf(invocation);
  const std::uint32_t player = FindPlayerObject(frame.base);
  if (player == 0) {
    invocation.Error("effects: no player object (not in a mission)");
    return;
  }
  // The explosion routine walks the manager: never hand it one that is not
  // there.
  if (EffectManager(frame.base) == 0) {
    invocation.Error("effects: no effect manager");
    return;
  }
  const auto count = static_cast<std::int32_t>(ArgWholeNumber(invocation, 0, 1));
  const auto radius = static_cast<float>(ArgNumber(invocation, 1, 15.0));
  const auto scale = static_cast<float>(ArgNumber(invocation, 2, 3.0));
  // Defaults to the full count, so without a fourth argument all the explosions happen in one run
  // of the task.
  const auto per_step = static_cast<std::int32_t>(ArgWholeNumber(invocation, 3, count));
  const float px = ReadF32(frame.base, player + kPlayerPosition);
  const float py = ReadF32(frame.base, player + kPlayerPosition + 4);
  const float pz = ReadF32(frame.base, player + kPlayerPosition + 8);
  const float heading = PlayerCameraHeading(frame.base);
  // The counter and the generator have to survive from one run of the task to the next. The
  // lambda's own copies are const, so both sit behind shared pointers that it can change through.
  auto done = std::make_shared<std::int32_t>(0);
  // Seeded with the tick, so the same command at the same tick draws the same random numbers.
  auto random = std::make_shared<std::mt19937>(static_cast<std::uint32_t>(frame.tick));
  Service* service = g_service.load();
  // Captures by value: the area stays centred where the player stood when the command ran, even if
  // the player moves before the task is done.
  AddStepTask({"effects", [=](GuestCalls& calls, EngineFrame& step) {
                 // As spawn does: the explosion routine must not run into a
                 // mission that has ended between steps.
                 if (FindPlayerObject(step.base) == 0 || !MissionFlagsClear(step.base)) {
                   if (service != nullptr) {
                     service->Print(Severity::Warning, Line("effects: mission ended after %d of %d", *done, count));
                   }
                   return true;
                 }
                 for (std::int32_t turn = 0; *done < count && turn < per_step; ++turn) {
                   const std::uint32_t manager = EffectManager(calls.reader);
                   // The manager is looked up again before each explosion, as it may have gone
                   // since the last one. The exception ends the task: RunGameStepUpkeep prints the
                   // text and does not keep it.
                   if (manager == 0) throw std::runtime_error("no effect manager");
                   const std::uint32_t r1 = (*random)();
                   const std::uint32_t r2 = (*random)();
                   // The top 24 bits of a draw fit a float exactly, and the factor 2^-24 maps them
                   // to 0 up to just below 1. Here that becomes a full turn starting from the
                   // camera heading.
                   const float angle = heading + 6.2831855f * static_cast<float>(r1 >> 8) * 0x1p-24f;
                   // The square root spreads the points evenly over the disc; without it they
                   // would crowd at the centre. A draw of 0.25 gives half the radius, so 7.5 of
                   // the default 15.
                   const float distance = radius * std::sqrt(static_cast<float>(r2 >> 8) * 0x1p-24f);
                   const float x = px + distance * std::sin(angle);
                   const float z = pz + distance * std::cos(angle);
                   // The sweep starts at the player's height, and the explosion is set one unit
                   // above the height it returns. Null means that it does not matter whether the
                   // ground was hit.
                   const float y = SweepGroundHeight(calls, x, py, z, nullptr) + 1.0f;
                   const std::uint32_t saved = calls.scratch_cursor;
                   const std::uint32_t p = AllocGuestScratch(calls, 16, 16);
                   const std::uint32_t u = AllocGuestScratch(calls, 16, 16);
                   const float point[4] = {x, y, z, 1.0f};
                   const float up[4] = {0.0f, 1.0f, 0.0f, 0.0f};
                   for (std::uint32_t i = 0; i < 4; ++i) {
                     WriteF32(calls.memory, p + 4 * i, point[i]);
                     WriteF32(calls.memory, u + 4 * i, up[i]);
                   }
                   CallGuestFunction(calls, kExplosion, IntArgs({manager, p, u, 0, 0}, {static_cast<double>(scale)}));
                   calls.scratch_cursor = saved;
                   // Counted after the guest call, so the figure in the message about an ended
                   // mission covers explosions that were really made.
                   ++*done;
                 }
                 // False keeps the task for the next step: 10 explosions at 4 per step take three
                 // runs, of 4, 4 and 2.
                 if (*done < count) return false;
                 if (service != nullptr) {
                   service->Print(Severity::Ok, Line("effects: %d explosions done at tick %llu", count,
                                                     static_cast<unsigned long long>(step.tick)));
                 }
                 return true;
               }});
  invocation.Print(Line("effects: %d explosions within %.0f of the player, scale %.1f, %d per tick", count, radius,
                        scale, per_step));
}

// ---- spawn

constexpr std::uint32_t kObjectLoaderSlot = 0x82578648;

std::int32_t SpawnPerTick() { return FLAGS_qel_console_spawn_per_tick_storage_(); }

// The number of arguments decides their meaning: three end in a distance, five in x, y and z, and
// four fit neither. So 'spawn ant 5 -10' is refused as a negative distance, while in 'spawn ant 5
// -10 0 20' the same -10 is a valid x.
std::string CheckSpawnArguments(const std::vector<std::string>& args) {
  if (!args.empty() && LowerAscii(args[0]) == "list") return args.size() == 1 ? "" : "spawn list takes no arguments";
  if (args.size() == 3 && NumberOr(args[2], 0.0) < 0.0) return "distance must not be negative";
  if (args.size() == 4) return "give a distance, or all three of x y z";
  return {};
}

// The progress of one spawn across steps. 'next' advances with each attempt, so after each run it
// equals created plus failed. 'swept' counts separately the positions where the ground sweep hit,
// whatever became of the object there.
struct SpawnState {
  std::uint64_t next = 0;
  std::int32_t created = 0, failed = 0, swept = 0;
};

// One object of the row at (x, y, z) facing the player; its address or 0.
std::uint32_t CreateObject(GuestCalls& calls, const EnemyType& row, float x, float y, float z, float yaw) {
  std::uint8_t* memory = calls.memory;
  // The loader and the mission object are walked by the guest: never hand
  // it words that hold no record.
  const std::uint32_t loader = ReadU32(memory, kObjectLoaderSlot);
  const std::uint32_t mission = ReadU32(memory, kMissionObjectSlot);
  if (!ValidGuestRecord(loader, 4) || !ValidGuestRecord(mission, 0x8D8)) return 0;
  const std::uint32_t saved = calls.scratch_cursor;
  const std::string path = std::string("game:\\Object\\") + row.sgo_name + ".Sgo";
  const auto n = static_cast<std::uint32_t>(path.size());
  // The guest takes the path as big-endian 16-bit characters. "game:\Object\GiantAnt01.Sgo" has 27
  // characters, so 56 bytes are reserved. The cast to an unsigned byte keeps the widening from
  // extending a sign.
  const std::uint32_t text = AllocGuestScratch(calls, 2 * n + 2, 4);
  for (std::uint32_t i = 0; i < n; ++i) {
    kuv::StoreBE16(PPCHostAddress(memory, text + 2 * i), static_cast<std::uint8_t>(path[i]));
  }
  // The name record is filled from the text first, as both the loader call and the creation take
  // it. The call at the end of the function gets it again whether or not an object came about, and
  // has to run before the scratch space is given back.
  const std::uint32_t name = AllocGuestScratch(calls, 32, 16);
  WriteU32(memory, name + 24, 7);
  CallGuestFunction(calls, 0x820A0D10, IntArgs({name, text, n}));
  CallGuestFunction(calls, 0x820AFAC0, IntArgs({loader, name, 1}));
  const std::uint32_t transform = AllocGuestScratch(calls, 64, 16);
  const float c = std::cos(yaw), s = std::sin(yaw);
  // A turn about the vertical axis, with the position in the last row. The third row is the
  // direction (sin yaw, 0, cos yaw), which matches the caller's atan2(dx, dz): a yaw of a quarter
  // turn points along +x.
  const float rows[16] = {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, x, y, z, 1};
  for (std::uint32_t i = 0; i < 16; ++i) WriteF32(memory, transform + 4 * i, rows[i]);
  const std::uint32_t identity = AllocGuestScratch(calls, 80, 16);
  // Twenty bytes are five floats, so the ones land on elements 0, 5, 10 and 15, the diagonal of a
  // 4x4 matrix.
  for (std::uint32_t i = 0; i < 4; ++i) WriteF32(memory, identity + 20 * i, 1.0f);
  const std::uint32_t u = CallGuestFunction(calls, 0x821A6E08, IntArgs({mission, transform, name, identity}));
  std::uint32_t a = 0;
  if (u != 0) {
    // Creation gives one object and this call derives another from it, the one that takes the
    // faction and the follow-up calls. If it gives 0, those are skipped and the first object is
    // returned, so the spawn still counts as created.
    a = CallGuestFunction(calls, 0x821E9348, IntArgs({u, 0, 0x82550D14, 0x82551058, 0}));
    if (a != 0) {
      CallGuestFunction(calls, 0x820D5430, IntArgs({a}, {1.0}));
      // A negative faction in the table would leave the object with the one it was created with.
      if (row.faction >= 0) CallGuestFunction(calls, 0x820D5ED0, IntArgs({a, static_cast<std::uint32_t>(row.faction), 1}));
      CallGuestFunction(calls, 0x820D4A00, IntArgs({a}));
    }
  }
  CallGuestFunction(calls, 0x820A0858, IntArgs({name}));
  calls.scratch_cursor = saved;
  return a != 0 ? a : u;
}

void Spawn(Invocation& invocation) {
  EngineFrame& frame = FrameOf(invocation);
  const std::string word = invocation.args.empty() ? std::string() : LowerAscii(invocation.args[0]);
  // Checked here and not by a NeedsMission flag, because 'spawn list' has to work outside a
  // mission too.
  if (word != "list" && !IsMissionRunning(frame)) {
    invocation.Error("spawn: not in a mission (start or continue a mission first)");
    return;
  }
  if (word == "list") {
    invocation.Print("spawn types (name or SGO name):");
    for (const EnemyType& type : kEnemyTypes) {
      invocation.Print(Line("  %-12s %-16s %s", type.name, type.sgo_name, type.description));
    }
    invocation.Print(
        "There is no golden ant in Qelvane's data; the disc's ant SGOs are GiantAnt01/015/02 and the queen.");
    return;
  }
  const EnemyType* row = FindEnemyType(word);
  const std::uint32_t player = FindPlayerObject(frame.base);
  if (row == nullptr || player == 0) {
    invocation.Error("spawn: no player object (not in a mission)");
    return;
  }
  const auto count = static_cast<std::int32_t>(invocation.args.size() >= 2 ? ArgWholeNumber(invocation, 1, 1) : 1);
  const float px = ReadF32(frame.base, player + kPlayerPosition);
  const float py = ReadF32(frame.base, player + kPlayerPosition + 4);
  const float pz = ReadF32(frame.base, player + kPlayerPosition + 8);
  const float h = PlayerCameraHeading(frame.base);
  std::vector<std::pair<float, float>> positions;
  float base_y = py;
  if (invocation.args.size() == 5) {
    // Five arguments name a point. The radius of 0 makes RingPositions put the first object
    // exactly there and the others in rings around it. The height is kept apart in base_y, as the
    // rings lie in x and z only.
    positions = RingPositions(static_cast<float>(ArgNumber(invocation, 2, 0)),
                              static_cast<float>(ArgNumber(invocation, 4, 0)), 0.0f, count, h);
    base_y = static_cast<float>(ArgNumber(invocation, 3, 0));
  } else {
    const auto d = static_cast<float>(ArgNumber(invocation, 2, 30.0));
    if (count == 1) {
      // A single object goes straight ahead of the camera: with heading 0 and the default
      // distance, 30 further along z. The first place of a ring has the same direction.
      positions.emplace_back(px + d * std::sin(h), pz + d * std::cos(h));
    } else {
      positions = RingPositions(px, pz, d, count, h);
    }
  }
  invocation.Print(Line("spawn: %d x %s (%s) queued, %d per tick", count, row->name, row->sgo_name, SpawnPerTick()));
  auto state = std::make_shared<SpawnState>();
  // The row is copied so that the task holds its own values. The positions are fixed now as well,
  // whereas the facing is worked out from where the player is at the moment of creation.
  const EnemyType type = *row;
  Service* service = g_service.load();
  AddStepTask({std::string("spawn ") + type.name, [=](GuestCalls& calls, EngineFrame& step) {
                 const std::uint32_t me = FindPlayerObject(step.base);
                 if (me == 0 || !MissionFlagsClear(step.base)) {
                   if (service != nullptr) {
                     service->Print(Severity::Warning, Line("spawn %s: mission ended after %d of %zu", type.name,
                                                            state->created, positions.size()));
                   }
                   return true;
                 }
                 // The budget counts attempts, failed ones included, so a step's work stays
                 // bounded. At the default of 20, 50 objects take three steps: 20, 20 and 10.
                 for (std::int32_t budget = SpawnPerTick(); budget >= 1 && state->next < positions.size(); --budget) {
                   const auto [x, z] = positions[state->next++];
                   // Flying types hover at a fixed height over the base and need no sweep: 'ufo'
                   // with the player at 10 appears at 40. The others are set at the height the
                   // sweep finds, starting from the base.
                   float y = base_y + type.height;
                   if (!(type.height > 0.0f)) {
                     bool hit = false;
                     y = SweepGroundHeight(calls, x, base_y, z, &hit);
                     if (hit) ++state->swept;
                   }
                   // The angle from the object to the player, with x first because heading 0 looks
                   // along +z. A player 10 further along x and level in z gives a quarter turn.
                   const float yaw = std::atan2(ReadF32(step.base, me + kPlayerPosition) - x,
                                                ReadF32(step.base, me + kPlayerPosition + 8) - z);
                   const std::uint32_t object = CreateObject(calls, type, x, y, z, yaw);
                   if (object != 0) {
                     ++state->created;
                     SpawnedObjects().insert(object);
                   } else {
                     ++state->failed;
                   }
                 }
                 // Tested before the report, so the summary comes once, in the run that used up
                 // the last position.
                 if (state->next < positions.size()) return false;
                 if (service != nullptr) {
                   service->Print(state->failed == 0 ? Severity::Ok : Severity::Warning,
                                  Line("spawn %s: created %d (%d failed, %d placed on the ground by the sweep) at tick "
                                       "%llu",
                                       type.name, state->created, state->failed, state->swept,
                                       static_cast<unsigned long long>(step.tick)));
                 }
                 return true;
               }});
}

// Takes the maximum number of arguments from the list itself, so the two cannot drift apart. An
// empty validator means no check beyond the argument list.
Command Entry(const char* name, const char* usage, const char* description, std::uint32_t flags,
              std::vector<ArgSpec> args, std::function<void(Invocation&)> handler,
              std::function<std::string(const std::vector<std::string>&)> validator = {}) {
  Command command;
  command.name = name;
  command.usage = usage;
  command.description = description;
  command.flags = flags;
  command.args = std::move(args);
  command.max_args = static_cast<std::int64_t>(command.args.size());
  command.handler = std::move(handler);
  command.validator = std::move(validator);
  return command;
}


}  // namespace

const EnemyType* EnemyTypes() { return kEnemyTypes; }

// Fills rings around (cx, cz) from the inside out, about 5 units apart along the circle and 6
// between rings. With r = 30 the first ring has 188.5 / 5 = 37 places, so n = 50 puts 37 there and
// spreads the other 13 evenly at r = 36. Angles start at a0 and use sin for x and cos for z, as
// the camera heading does. n <= 0 gives an empty list.
std::vector<std::pair<float, float>> RingPositions(float cx, float cz, float r, std::int32_t n, float a0) {
  constexpr float kTwoPi = 6.2831855f;
  std::vector<std::pair<float, float>> positions;
  if (n <= 0) return positions;
  positions.reserve(static_cast<std::size_t>(n));
  // No real radius: the first place is the centre itself and the rings start at 5. With n = 8 that
  // makes 1 in the centre, 6 at radius 5 and 1 at radius 11.
  if (r <= 0.01f) {
    positions.emplace_back(cx, cz);
    r = 5.0f;
  }
  while (positions.size() < static_cast<std::size_t>(n)) {
    std::int64_t k = static_cast<std::int64_t>(r * kTwoPi / 5.0f);
    // At least six places per ring, which also ensures that each pass adds something and the loop
    // ends.
    if (k < 7) k = 6;
    const std::int64_t m = std::min<std::int64_t>(n - static_cast<std::int64_t>(positions.size()), k);
    for (std::int64_t i = 0; i < m; ++i) {
      const float angle = a0 + kTwoPi * static_cast<float>(i) / static_cast<float>(m);
      positions.emplace_back(cx + r * std::sin(angle), cz + r * std::cos(angle));
    }
    r += 6.0f;
  }
  return positions;
}

// Compares whole names without regard to case, so 'ufo' does not match ufo2. The pointer leads
// into the constant table and stays valid for the whole run; an unknown name gives null, which
// KillAll takes as a class name.
const EnemyType* FindEnemyType(std::string_view text) {
  const std::string wanted = LowerAscii(text);
  for (const EnemyType& type : kEnemyTypes) {
    if (LowerAscii(type.name) == wanted || LowerAscii(type.sgo_name) == wanted) return &type;
  }
  return nullptr;
}

// Guest addresses only, with no hold on the objects. Spawn's task adds to the set and KillAll
// prunes it, both on the engine thread, so it has no lock; any use from another thread would need
// one.
std::unordered_set<std::uint32_t>& SpawnedObjects() {
  static std::unordered_set<std::uint32_t> spawned;
  return spawned;
}

// Like WholeNumberOr, the whole text has to be a number, but exponents and a trailing f are
// accepted: "1e3" gives 1000 and "15f" gives 15. Callers that must tell a failure from a value
// pass NaN as the fallback.
double NumberOr(std::string_view text, double fallback) {
  text = TrimSpace(text);
  if (text.empty()) return fallback;
  if (text.back() == 'f' || text.back() == 'F') {
    // A lone "f" would leave an empty view, and the front() below must not be called on one.
    if (text.size() == 1) return fallback;
    text.remove_suffix(1);
  }
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return fallback;
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // from_chars also reads words such as "nan" and "infinity"; the finite test turns these into the
  // fallback.
  if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) return fallback;
  return value;
}

double ArgNumber(const Invocation& invocation, std::size_t index, double fallback) {
  return NumberOr(ArgText(invocation, index), fallback);
}

std::int64_t ArgWholeNumber(const Invocation& invocation, std::size_t index, std::int64_t fallback) {
  return WholeNumberOr(ArgText(invocation, index), fallback);
}

// One set for the whole program. The commands write it and the upkeep reads it at each step,
// through atomics and without a lock.
GameSwitches& Switches() {
  static GameSwitches switches;
  return switches;
}

// Each figure is loaded on its own with relaxed order, so the set may mix two updates. That is
// good enough for display, but not for a calculation that needs them to match.
FrameFigures ReadFrameFigures() {
  const FrameStats& stats = GetFrameStats();
  FrameFigures figures;
  figures.fps = stats.fps.load(std::memory_order_relaxed);
  figures.avg_ms = stats.avg_ms.load(std::memory_order_relaxed);
  figures.min_ms = stats.min_ms.load(std::memory_order_relaxed);
  figures.max_ms = stats.max_ms.load(std::memory_order_relaxed);
  figures.low1_ms = stats.low_1pct_ms.load(std::memory_order_relaxed);
  figures.frames = stats.frames_total.load(std::memory_order_relaxed);
  return figures;
}

// May be called from within a running task, as the upkeep holds no lock while tasks run. A task
// added that way first runs at the next step.
void AddStepTask(StepTask task) {
  std::lock_guard lock(TaskMutex());
  Tasks().push_back(std::move(task));
}

// Fills each weapon record up to its capacity. Everything read from the guest is tested before it
// is used, and anything implausible ends the call without a write, so the upkeep can call this at
// every step.
void RefillPlayerAmmo(std::uint8_t* memory, std::uint32_t player) {
  if (memory == nullptr || !ValidGuestRecord(player, kPlayerRecordSize)) return;
  const std::uint32_t count = ReadU32(memory, player + kPlayerWeaponCount);
  // Bounds the loop and the size of the array before the weapon pointer is followed.
  if (count == 0 || count > 16) return;
  const std::uint32_t weapons = ReadU32(memory, player + kPlayerWeapons);
  if (!ValidGuestRecord(weapons, std::uint64_t{count} * kWeaponRecordSize)) return;
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::uint32_t record = weapons + k * kWeaponRecordSize;
    const auto capacity = static_cast<std::int32_t>(ReadU32(memory, record + 0x320));
    const auto left = static_cast<std::int32_t>(ReadU32(memory, record + 0x324));
    // Only ever raises the count: capacity 30 with 12 left becomes 30, while a count at or above
    // the capacity stays. Both are read as signed, so a capacity of 0xFFFFFFFF is -1 and is
    // skipped.
    if (capacity >= 1 && capacity <= 99999 && left < capacity) {
      WriteU32(memory, record + 0x324, static_cast<std::uint32_t>(capacity));
    }
  }
}

void RunGameStepUpkeep(EngineFrame& frame) {
  std::vector<StepTask> tasks;
  {
    std::lock_guard lock(TaskMutex());
    // Takes the list out and releases the lock before anything runs. A task that calls AddStepTask
    // would otherwise lock the same mutex again and hang.
    tasks.swap(Tasks());
  }
  if (!tasks.empty()) {
    GuestCalls calls(frame);
    std::vector<StepTask> kept;
    for (StepTask& task : tasks) {
      // Caught for each task separately: one that throws is reported and dropped, and the others
      // still get their turn in this step.
      try {
        if (!task.run(calls, frame)) kept.push_back(std::move(task));
      } catch (const std::exception& error) {
        if (Service* service = g_service.load()) service->Print(Severity::Error, task.name + ": " + error.what());
      } catch (...) {
        if (Service* service = g_service.load()) service->Print(Severity::Error, task.name + ": unknown error");
      }
    }
    std::lock_guard lock(TaskMutex());
    std::vector<StepTask>& list = Tasks();
    // Unfinished tasks go back in front of those added meanwhile, so the order holds: if A is
    // unfinished, B is done and C was queued during the run, the list becomes A, C.
    list.insert(list.begin(), std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
  }
  GameSwitches& switches = Switches();
  const bool god = switches.god_enabled.load();
  const bool ammo = switches.infinite_ammo.load();
  // Taken exactly once, even if god is on again or no player exists; a request is not saved up for
  // a later player.
  const bool release = switches.god_release_pending.exchange(false);
  // With nothing switched on, a step costs three atomic operations here and no search for the
  // player.
  if (!god && !ammo && !release) return;
  const std::uint32_t player = FindPlayerObject(frame.base);
  if (player == 0) return;
  if (god) {
    // Written at each step while god is on, so it also reaches a player object that appears later,
    // such as in the next mission.
    WriteU8(frame.base, player + kPlayerInvulnerable, 1);
    const float health = ReadF32(frame.base, player + kPlayerHealth);
    if (ReadF32(frame.base, player + kPlayerMaxHealth) > health) {
      // Copies the raw word, so health gets exactly the bits of the maximum with no conversion in
      // between.
      WriteU32(frame.base, player + kPlayerHealth, ReadU32(frame.base, player + kPlayerMaxHealth));
    }
  } else if (release) {
    // Done once after god was switched off, which hands the flag back to the game.
    WriteU8(frame.base, player + kPlayerInvulnerable, 0);
  }
  if (ammo) RefillPlayerAmmo(frame.base, player);
}

void RegisterGameCommands(Registry& registry, Service& service) {
  // The latest service wins. The timescale and stats handlers also hold a pointer to it, so it
  // must live as long as the registry can call them.
  g_service.store(&service);
  if (!g_upkeep_registered) {
    AddEngineStepCallback(&RunGameStepUpkeep);
    g_upkeep_registered = true;
  }
  GameSwitches& switches = Switches();
  Service* owner = &service;
  // Both kinds of name are listed because the type is a Choice argument and FindEnemyType accepts
  // either.
  std::vector<std::string> spawn_choices{"list"};
  for (const EnemyType& type : kEnemyTypes) spawn_choices.emplace_back(type.name);
  for (const EnemyType& type : kEnemyTypes) spawn_choices.emplace_back(type.sgo_name);
  // All but timescale carry EngineThread, as they read or write guest memory or switches that the
  // step uses. Spawn, god, ammo and stats lack NeedsMission because each has some use outside a
  // mission; where they do need a player, they check for one themselves. Capturing the switches by
  // reference is fine, as they are a static that outlives the handlers.
  const std::vector<Command> commands = {
      Entry("spawn", "spawn <type|list> [count] [distance | x y z]",
            "Create enemies around the player (a ring at distance, default 30) or at x y z", EngineThread | Cheat,
            {Arg("type", ArgKind::Choice, false, -kInf, kInf, spawn_choices),
             Arg("count", ArgKind::WholeNumber, true, 1, 2000), Arg("distance|x", ArgKind::Number, true, -1e5, 1e5),
             Arg("y", ArgKind::Number, true, -1e5, 1e5), Arg("z", ArgKind::Number, true, -1e5, 1e5)},
            &Spawn, &CheckSpawnArguments),
      Entry("killall", "killall [type|class|all|spawned] [remove]",
            "Kill every live invader (faction 1), one type, or only console-spawned ones; 'remove' deletes instead",
            EngineThread | Cheat | NeedsMission,
            {TextArg("type", true, EnemyNamesThen({"all", "spawned", "remove"})), TextArg("remove", true, Words({"remove"}))},
            &KillAll),
      Entry("god", "god [on|off]", "Player invulnerable (and kept at full health); no argument toggles",
            EngineThread | Cheat, {Arg("state", ArgKind::OnOff, true, -kInf, kInf, Words({"on", "off"}))},
            [&switches](Invocation& invocation) { God(invocation, switches); }),
      Entry("ammo", "ammo [on|off|refill]", "Infinite ammunition (magazines kept full); 'refill' once",
            EngineThread | Cheat, {TextArg("state", true, Words({"on", "off", "refill"}))},
            [&switches](Invocation& invocation) { Ammo(invocation, switches); }, &CheckAmmoArguments),
      Entry("pos", "pos", "Print the player's position, heading and health", EngineThread | NeedsMission, {}, &Pos),
      Entry("teleport", "teleport <x> <y> <z>", "Move the player (see 'pos')", EngineThread | Cheat | NeedsMission,
            {Arg("x", ArgKind::Number, false, -1e5, 1e5), Arg("y", ArgKind::Number, false, -1e5, 1e5),
             Arg("z", ArgKind::Number, false, -1e5, 1e5)},
            &Teleport),
      Entry("destroy", "destroy <radius R | all | nearest [n] | R> [max]",
            "Collapse buildings around the player (map objects, through their own death branch)",
            EngineThread | Cheat | NeedsMission,
            {TextArg("mode", false, Words({"radius", "all", "nearest"})), Arg("value", ArgKind::Number, true, 0, 1e6),
             Arg("max", ArgKind::WholeNumber, true, 1, 1e5)},
            &Destroy, &CheckDestroyArguments),
      Entry("effects", "effects <count> [radius] [scale] [per_tick]",
            "Explosion effects around the player (visual only: no damage)", EngineThread | Cheat | NeedsMission,
            {Arg("count", ArgKind::WholeNumber, false, 1, 5000), Arg("radius", ArgKind::Number, true, 0, 1000),
             Arg("scale", ArgKind::Number, true, 0.1, 20), Arg("per_tick", ArgKind::WholeNumber, true, 1, 5000)},
            &Effects),
      Entry("timescale", "timescale [scale]",
            "Simulation speed: engine ticks per second = 60 x scale (0.1 to 4; 1 = normal)", 0,
            {Arg("scale", ArgKind::Number, true, 0.1, 4)},
            [owner](Invocation& invocation) { Timescale(invocation, *owner); }),
      Entry("stats", "stats [all]", "Frame rate and times, simulation step times, object counts per class and faction",
            EngineThread, {TextArg("all", true, Words({"all"}))},
            [owner](Invocation& invocation) { Stats(invocation, *owner); }),
  };
  for (Command command : commands) registry.Add(std::move(command));
}

// Without a probe, a mission counts as running only if the flags are clear, a player object exists
// and its out-of-play byte is 0. The base is tested first, as the other checks read through it.
// The queued spawn and effects tasks do not ask this function but test flags and player directly,
// so a probe has no influence on them.
bool IsMissionRunning(const EngineFrame& frame) {
  if (const MissionProbe probe = g_probe.load(std::memory_order_relaxed)) return probe(frame);
  if (frame.base == nullptr || !MissionFlagsClear(frame.base)) return false;
  const std::uint32_t player = FindPlayerObject(frame.base);
  return player != 0 && ReadU8(frame.base, player + kPlayerOutOfPlay) == 0;
}

void SetMissionProbeForTest(MissionProbe probe) { g_probe.store(probe); }

// Returns switches, spawned addresses and queued tasks to their starting state and lets the next
// RegisterGameCommands add the upkeep callback again. The service pointer, the mission probe and
// the time scale stay as they are.
void ResetGameCommandsForTest() {
  GameSwitches& switches = Switches();
  switches.god_enabled.store(false);
  switches.god_release_pending.store(false);
  switches.infinite_ammo.store(false);
  SpawnedObjects().clear();
  {
    std::lock_guard lock(TaskMutex());
    Tasks().clear();
  }
  g_upkeep_registered = false;
}

// Takes the value as given. The limits of 0.1 to 4 come from the argument list of the timescale
// command, so any other caller has to keep to them itself.
void SetTimeScale(double scale) { time_scale_detail::g_time_scale.exchange(scale, std::memory_order_relaxed); }

}  // namespace qel::console
