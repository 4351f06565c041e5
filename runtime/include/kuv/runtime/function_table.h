#pragma once

// The guest function table: one 8-byte host function pointer per 4-byte
// instruction slot of the translated code range, kept inside guest memory
// right after the image (image_base + image_size), so that translated code
// finds the callee of an indirect call with one load:
//   host pointer of t = base + table + (t - code_base) * 2.
// A null slot means no translated function starts there. One table exists
// per process, that of the runtime set up last.

#include <cstdint>
#include <functional>

#include "kuv/ppc/ppc_context.h"
#include "kuv/runtime/image_info.h"

namespace kuv::memory {
class Memory;
}

namespace kuv::runtime {

// Exit code of a guest thread stopped by a call of an untranslated address.
constexpr std::uint32_t kUntranslatedCallExitCode = 0xC000001D;

// Guest address of the table of an image.
constexpr std::uint32_t FunctionTableAddress(const PPCImageInfo& info) { return info.image_base + info.image_size; }

// Reserves and commits the table's guest range (so that no guest allocation
// can take it) and fills it from info.func_mappings. False, with a log line,
// when the code range lies outside the image or the range cannot be taken.
bool InitializeFunctionTable(memory::Memory& memory, const PPCImageInfo& info);
// Forgets the table; its guest range goes with the memory.
void ShutdownFunctionTable();

// Never null. For an address without a translated function (outside the
// range, or a null slot) the answer logs "untranslated guest function
// {:08X} called" once per address, taking the address from the context's
// indirect_call_target as translated code leaves it, and ends the calling
// guest thread by throwing system::GuestThreadExit with
// kUntranslatedCallExitCode.
PPCFunc* ResolveIndirectFunction(std::uint32_t guest_address);

// Told, on the calling guest thread, the address of the first call of an
// untranslated function after it was set (one call per table); a title that
// reaches one cannot go on. An empty handler removes it.
using UntranslatedCallHandler = std::function<void(std::uint32_t guest_address)>;
void SetUntranslatedCallHandler(UntranslatedCallHandler handler);

// Puts `host` in the slot of `guest_address` and answers what the slot held
// before (the translated function, an earlier override, or null), so that
// the override can call it. Null, and nothing stored, outside the range.
PPCFunc* InstallOverride(std::uint32_t guest_address, PPCFunc* host);
// The function the image's table lists for the address, whatever overrides
// were installed since; null when it lists none.
PPCFunc* GetOriginalFunction(std::uint32_t guest_address);

}  // namespace kuv::runtime
