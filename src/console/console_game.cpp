/*
 * Gives console commands access to the running game's memory and functions. The readers walk
 * records in big-endian guest memory, checking each record pointer they follow before reading
 * through it, and return an empty or neutral result when something is absent. Calls into the game
 * go through a `GuestCalls`, which places arguments in scratch space below the engine's stack
 * pointer and runs the function on a fresh register context. The sphere query also needs the
 * override at the end of the code: it passes each reported object to a collector that is set per
 * thread for the duration of one query.
 */
#include "console/console_game.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>

#include "kuv/byte_order.h"
#include "kuv/runtime/function_table.h"
#include "kuv/thread/thread_slot.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"

namespace qel::console {
namespace {

constexpr std::uint32_t kImageLow = 0x82000000;
constexpr std::uint32_t kImageHigh = 0x82600000;

// The sum is made in 64 bits, so an address near the top of the 32-bit range cannot wrap round and
// pass.
bool InImage(std::uint32_t address, std::uint32_t bytes) {
  return address >= kImageLow && std::uint64_t{address} + bytes <= kImageHigh;
}

// The collector of this thread's sphere query; null outside one.
std::vector<std::uint32_t>*& ThisThreadCollector() {
  static kuv::thread::ThreadSlot<std::vector<std::uint32_t>*> slot;
  return slot.Get();
}

native::GuestOverride g_sphere_callback{"console sphere callback", kSphereCallback};

}  // namespace

// Accepts word-aligned records that lie entirely between 0x40000000 and 0x50000000. A record of 4
// bytes at 0x4FFFFFFC passes and one of 8 bytes there fails; a null address fails as well.
bool ValidGuestRecord(std::uint32_t address, std::uint64_t bytes) {
  return (address & 3u) == 0 && (address >> 28) == 0x4 && std::uint64_t{address} + bytes <= 0x50000000ull;
}

// None of these accessors checks the address, so callers validate a record with its full size
// before reading or writing its fields.
std::uint32_t ReadU32(const std::uint8_t* base, std::uint32_t address) {
  return kuv::LoadBE32(PPCHostAddress(const_cast<std::uint8_t*>(base), address));
}
float ReadF32(const std::uint8_t* base, std::uint32_t address) {
  return kuv::LoadBEFloat(PPCHostAddress(const_cast<std::uint8_t*>(base), address));
}
std::uint8_t ReadU8(const std::uint8_t* base, std::uint32_t address) {
  return *PPCHostAddress(const_cast<std::uint8_t*>(base), address);
}
void WriteU32(std::uint8_t* base, std::uint32_t address, std::uint32_t value) {
  kuv::StoreBE32(PPCHostAddress(base, address), value);
}
void WriteF32(std::uint8_t* base, std::uint32_t address, float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, 4);
  WriteU32(base, address, bits);
}
void WriteU8(std::uint8_t* base, std::uint32_t address, std::uint8_t value) { *PPCHostAddress(base, address) = value; }

// Lays out the space below the engine's stack pointer, rounded down to 16 bytes: scratch memory
// runs from 512 to 8704 bytes below it, which is 8192 bytes, and the called function's stack
// begins 256 bytes lower still. A guest stack grows downwards, so the call does not run into the
// scratch data.
GuestCalls::GuestCalls(const EngineFrame& frame) : engine(frame.context), memory(frame.base), reader(frame.base) {
  const std::uint32_t r1 = engine != nullptr ? static_cast<std::uint32_t>(engine->r1.u64) & ~0xFu : 0;
  scratch_top = r1 - 512;
  scratch_limit = r1 - 8704;
  scratch_cursor = scratch_top;
  call_stack = r1 - 8960;
}

GuestCallArgs IntArgs(std::initializer_list<std::uint64_t> ints, std::initializer_list<double> floats) {
  GuestCallArgs args;
  for (std::uint64_t v : ints) args.ints[args.int_count++] = v;
  for (double v : floats) args.floats[args.float_count++] = v;
  return args;
}

// Hands out zeroed memory from the top of the window downwards. The alignment must be a power of
// two: 16 bytes from a cursor ending in 0xE8 give 0xD8, which rounds down to 0xD0. There is no
// release call; callers save `scratch_cursor` beforehand and put it back afterwards.
std::uint32_t AllocGuestScratch(GuestCalls& calls, std::uint32_t size, std::uint32_t alignment) {
  // 64-bit so that a size beyond the cursor cannot wrap into the window.
  const std::int64_t pos = (std::int64_t{calls.scratch_cursor} - size) & ~std::int64_t{alignment - 1};
  if (pos < std::int64_t{calls.scratch_limit}) throw std::runtime_error("console guest scratch exhausted");
  calls.scratch_cursor = static_cast<std::uint32_t>(pos);
  std::memset(PPCHostAddress(calls.memory, calls.scratch_cursor), 0, size);
  return calls.scratch_cursor;
}

// Runs the function on a context of its own, so the engine's registers keep their values. Just
// `r13` and the floating-point status are taken over, and the status is copied back after a normal
// return.
std::uint32_t InvokeGuestFunction(GuestCalls& calls, PPCFunc* function, const GuestCallArgs& args,
                                  double* float_result) {
  alignas(64) PPCContext ctx;
  std::memset(&ctx, 0, sizeof(ctx));
  ctx.msr = 0x0200A000;
  ctx.indirect_call_target = 0;
  ctx.r1.u64 = calls.call_stack;
  if (calls.engine != nullptr) {
    ctx.r13.u64 = calls.engine->r13.u64;
    ctx.fpscr = calls.engine->fpscr;
  }
  PPCRegister* ints[8] = {&ctx.r3, &ctx.r4, &ctx.r5, &ctx.r6, &ctx.r7, &ctx.r8, &ctx.r9, &ctx.r10};
  // Integers go to r3 upwards and floats to f1 upwards, each in the order given.
  for (int i = 0; i < std::min(args.int_count, 8); ++i) ints[i]->u64 = args.ints[i];
  for (int i = 0; i < std::min(args.float_count, 4); ++i) ctx.f[1 + i].f64 = args.floats[i];
  function(ctx, calls.memory);
  if (calls.engine != nullptr) calls.engine->fpscr = ctx.fpscr;
  if (float_result != nullptr) *float_result = ctx.f[1].f64;
  return static_cast<std::uint32_t>(ctx.r3.u64);
}

std::uint32_t CallGuestTarget(GuestCalls& calls, std::uint32_t guest_address, const GuestCallArgs& args) {
  // The resolver answers every address; its stand-in for untranslated code
  // (what address 0 resolves to) would end the engine thread.
  PPCFunc* function = kuv::runtime::ResolveIndirectFunction(guest_address);
  if (function == nullptr || function == kuv::runtime::ResolveIndirectFunction(0)) throw std::runtime_error("no recompiled function at a guest call target");
  return InvokeGuestFunction(calls, function, args);
}

std::uint32_t CallGuestFunction(GuestCalls& calls, std::uint32_t guest_address, const GuestCallArgs& args) {
  return CallGuestTarget(calls, guest_address, args);
}

// Follows the run-time type information of the Microsoft C++ layout: the word before the vtable
// leads to a locator, whose word at 0x0C leads to the type descriptor with the decorated name at
// 8. ".?AVclPlayerObject@@" yields "clPlayerObject". Each pointer has to lie in the image, and a
// failed step returns an empty name.
std::string GuestClassNameOfVtable(const std::uint8_t* memory, std::uint32_t vtable) {
  // The extra 4 keeps the word in front of the vtable inside the image too.
  if (vtable < kImageLow + 4 || !InImage(vtable, 4)) return {};
  const std::uint32_t locator = ReadU32(memory, vtable - 4);
  if (!InImage(locator, 16)) return {};
  const std::uint32_t type = ReadU32(memory, locator + 0x0C);
  if (!InImage(type, 12)) return {};
  // The name may run to the image's end, not beyond.
  const std::uint32_t text = type + 8;
  const std::uint32_t room = kImageHigh - text;
  const char* chars = reinterpret_cast<const char*>(PPCHostAddress(const_cast<std::uint8_t*>(memory), text));
  if (room < 4 || std::memcmp(chars, ".?AV", 4) != 0) return {};
  std::string name;
  // The first '@' ends the class name, so enclosing namespaces are left out. The limit of 92
  // characters bounds the result when no terminator turns up.
  for (std::uint32_t i = 4; i < room && name.size() < 92; ++i) {
    if (chars[i] == '@' || chars[i] == '\0') break;
    name.push_back(chars[i]);
  }
  return name;
}

std::string GuestClassName(const std::uint8_t* memory, std::uint32_t object) {
  if (!ValidGuestRecord(object, 4)) return {};
  return GuestClassNameOfVtable(memory, ReadU32(memory, object));
}

// The slot holds the address of a cell, and the cell holds the manager. List heads are 40 bytes
// apart in the manager, so list 2 starts at byte 80. The first word of a node is the next node,
// and the object begins `kFactionNodeOffset` bytes before its node. The objects' own addresses are
// not validated here.
std::vector<std::uint32_t> CollectFactionObjects(const std::uint8_t* memory, int list) {
  std::vector<std::uint32_t> objects;
  if (memory == nullptr || list < 0 || list >= kFactionLists) return objects;
  const std::uint32_t cell = ReadU32(memory, kFactionManagerSlot);
  if (!ValidGuestRecord(cell, 4)) return objects;
  const std::uint32_t manager = ReadU32(memory, cell);
  if (!ValidGuestRecord(manager, 200)) return objects;
  std::uint32_t node = ReadU32(memory, manager + 40u * static_cast<std::uint32_t>(list));
  // The size limit also ends the walk if the list is circular.
  while (node != 0 && ValidGuestRecord(node, 8) && objects.size() < kFactionListLimit) {
    objects.push_back(node - kFactionNodeOffset);
    node = ReadU32(memory, node);
  }
  return objects;
}

// Looks in list 0 and returns the first object of exactly the class "clPlayerObject", or 0 when
// there is none.
std::uint32_t FindPlayerObject(const std::uint8_t* memory) {
  for (std::uint32_t object : CollectFactionObjects(memory, 0)) {
    // Every field the commands use must lie in the record, not just its
    // first word.
    if (!ValidGuestRecord(object, kPlayerRecordSize)) continue;
    if (GuestClassNameOfVtable(memory, ReadU32(memory, object)) == "clPlayerObject") return object;
  }
  return 0;
}

// False also stands for "no mission record", so true means that a mission record exists and its
// three flag bytes are zero.
bool MissionFlagsClear(const std::uint8_t* memory) {
  if (memory == nullptr) return false;
  const std::uint32_t mission = ReadU32(memory, kMissionObjectSlot);
  if (!ValidGuestRecord(mission, 0x8D8)) return false;
  return ReadU8(memory, mission + 0x8D4) == 0 && ReadU8(memory, mission + 0x8D5) == 0 &&
         ReadU8(memory, mission + 0x8D6) == 0;
}

// The heading is in radians, from the camera's two direction components: 1 and 0 give about 1.571.
// A result of 0 can be a real heading or mean that no usable camera was found.
float PlayerCameraHeading(const std::uint8_t* memory) {
  if (memory == nullptr) return 0.0f;
  const std::uint32_t mission = ReadU32(memory, kMissionObjectSlot);
  if (!ValidGuestRecord(mission, 16)) return 0.0f;
  std::uint32_t node = ReadU32(memory, mission);
  const std::uint32_t end = ReadU32(memory, mission + 0x0C);
  // The count bounds the walk over a list that does not end.
  for (int visited = 0; visited < 64 && node != 0; ++visited) {
    if (node == end || !ValidGuestRecord(node, 12)) return 0.0f;
    const std::uint32_t object = ReadU32(memory, node + 8);
    if (GuestClassName(memory, object) != "clPlayerCamera") {
      node = ReadU32(memory, node);
      continue;
    }
    if (!ValidGuestRecord(object, 0x1E0)) return 0.0f;
    const float a = ReadF32(memory, object + 0x1C0);
    const float b = ReadF32(memory, object + 0x1C8);
    // `atan2` of two zeros would give no meaningful direction, and a non-finite component would
    // spread into the commands' arithmetic.
    if (!std::isfinite(a) || !std::isfinite(b) || (a == 0.0f && b == 0.0f)) return 0.0f;
    return std::atan2(a, b);
  }
  return 0.0f;
}

std::optional<MapBounds> MapGridBounds(const std::uint8_t* memory) {
  if (memory == nullptr) return std::nullopt;
  const std::uint32_t grid = ReadU32(memory, kMapGridSlot);
  if (!ValidGuestRecord(grid, 0x60)) return std::nullopt;
  const std::uint32_t layout = ReadU32(memory, grid + 0x40);
  if (!ValidGuestRecord(layout, 0x10)) return std::nullopt;
  // Edge length is a size times a count: 32 by 64 gives 2048, so `half` is 1024, and a corner at
  // -1024 has its centre at 0. The same half is added on all three axes.
  const float edge = ReadF32(memory, layout + 0x0C) * static_cast<float>(ReadU32(memory, layout + 0x08));
  // Written as a negated comparison so that NaN is refused as well as zero and negative lengths.
  if (!(edge > 0.0f) || !std::isfinite(edge)) return std::nullopt;
  const float half = edge * 0.5f;
  return MapBounds{ReadF32(memory, grid + 0x50) + half, ReadF32(memory, grid + 0x54) + half,
                   ReadF32(memory, grid + 0x58) + half, half};
}

std::vector<std::uint32_t> CollectObjectsInSphere(GuestCalls& calls, float x, float y, float z, float radius) {
  std::vector<std::uint32_t> found;
  // The guest's query walks the grid record: never hand it one that is
  // not there.
  const std::uint32_t grid = ReadU32(calls.reader, kMapGridSlot);
  if (!ValidGuestRecord(grid, 0x60)) return found;
  // Restored on both ways out, which frees the scratch memory taken below.
  const std::uint32_t saved = calls.scratch_cursor;
  const std::uint32_t centre = AllocGuestScratch(calls, 16, 16);
  WriteF32(calls.memory, centre, x);
  WriteF32(calls.memory, centre + 4, y);
  WriteF32(calls.memory, centre + 8, z);
  WriteF32(calls.memory, centre + 12, 1.0f);
  std::vector<std::uint32_t>*& collector = ThisThreadCollector();
  // From here until the reset, the sphere callback on this thread adds objects to `found`.
  collector = &found;
  try {
    CallGuestTarget(calls, kSphereQueryFunction,
                    IntArgs({grid, centre, 0, kSphereCallback, 0}, {static_cast<double>(radius)}));
  } catch (...) {
    // `found` is destroyed when the exception leaves. A collector left pointing at it would make
    // the next query on this thread write into a dead vector.
    collector = nullptr;
    calls.scratch_cursor = saved;
    throw;
  }
  collector = nullptr;
  calls.scratch_cursor = saved;
  // Sorting brings repeated addresses together so that `unique` leaves each object once; the
  // result is therefore in address order, not by distance.
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

float SweepGroundHeight(GuestCalls& calls, float x, float base_y, float z, bool* hit) {
  // Cleared first, so the early return and an exception both leave it false.
  if (hit != nullptr) *hit = false;
  // The ray walks the grid record: without one there is no ground to find.
  const std::uint32_t grid = ReadU32(calls.reader, kMapGridSlot);
  if (!ValidGuestRecord(grid, 0x60)) return base_y;
  const std::uint32_t saved = calls.scratch_cursor;
  const std::uint32_t start = AllocGuestScratch(calls, 16, 16);
  const std::uint32_t ray = AllocGuestScratch(calls, 16, 16);
  const std::uint32_t result = AllocGuestScratch(calls, 96, 16);
  // The ray starts 1000 above `base_y` and points 10000 straight down, so ground somewhat above
  // the given height is found too.
  const float s[4] = {x, base_y + 1000.0f, z, 1.0f};
  const float d[4] = {0.0f, -10000.0f, 0.0f, 1.0f};
  for (std::uint32_t i = 0; i < 4; ++i) {
    WriteF32(calls.memory, start + 4 * i, s[i]);
    WriteF32(calls.memory, ray + 4 * i, d[i]);
  }
  WriteF32(calls.memory, result + 28, 1.0f);
  WriteF32(calls.memory, result + 44, 1.0f);
  bool found = false;
  float height = base_y;
  try {
    // Only the low byte of the returned register counts as the answer; the upper bits are masked
    // off.
    found = (CallGuestTarget(calls, 0x821AD100, IntArgs({grid, 0, 0, start, ray, 0, 0x821A3C78, result})) & 0xFF) != 0;
    height = ReadF32(calls.reader, result + 20);
  } catch (...) {
    calls.scratch_cursor = saved;
    throw;
  }
  calls.scratch_cursor = saved;
  if (hit != nullptr) *hit = found;
  // Without a hit, or with a height that is not finite, the caller gets its own `base_y` back.
  return found && std::isfinite(height) ? height : base_y;
}

// Runs in place of the guest's sphere callback. Without a collector on this thread the query
// belongs to the game, so the call is passed on to the guest's path; with one, the object in r3 is
// recorded.
void sub_820B3B10(PPCContext& ctx, std::uint8_t* base) {
  std::vector<std::uint32_t>* collector = ThisThreadCollector();
  if (collector == nullptr) {
    native::CallGuestPath(g_sphere_callback, ctx, base);
    return;
  }
  native::RunGuestOverride(g_sphere_callback, ctx, base, [collector](native::OverrideCall& call) {
    collector->push_back(static_cast<std::uint32_t>(call.ctx().r3.u64));
  });
}

// Until this has succeeded, calls to the callback's address do not reach the collector, and
// `CollectObjectsInSphere` has nothing to return.
bool InstallConsoleGameOverride() { return native::InstallGuestOverride(g_sphere_callback, &sub_820B3B10); }

}  // namespace qel::console
