// The text of an exception object thrown by code built with Microsoft's
// compiler (a driver or a plug-in), read from its exception record.

#include <windows.h>

#include <cstdint>
#include <cstring>

#include "diagnostics/crash_text.h"
#include "diagnostics/cxx_exception_text_win.h"

namespace qel::diag {
namespace {

// Reads memory that may not be mapped without faulting.
template <typename T>
bool ReadSafe(std::uintptr_t address, T& value) {
  SIZE_T read = 0;
  return address != 0 &&
         ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<const void*>(address), &value, sizeof(T), &read) &&
         read == sizeof(T);
}

}  // namespace

bool CxxExceptionText(const EXCEPTION_RECORD& record, char* out, std::size_t capacity) {
  if (record.ExceptionCode != kMsvcExceptionCode || record.NumberParameters < 4) return false;
  const ULONG_PTR magic = record.ExceptionInformation[0];
  if (magic < 0x19930520 || magic > 0x19930522) return false;
  const std::uintptr_t object = record.ExceptionInformation[1];
  const std::uintptr_t throw_info = record.ExceptionInformation[2];
  const std::uintptr_t base = record.ExceptionInformation[3];
  if (object == 0 || throw_info == 0 || base == 0) return false;
  // ThrowInfo: attributes, unwind, forward-compat, catchable-type array (image-relative).
  std::int32_t array_rva = 0;
  if (!ReadSafe(throw_info + 12, array_rva) || array_rva == 0) return false;
  std::int32_t count = 0;
  if (!ReadSafe(base + static_cast<std::uint32_t>(array_rva), count)) return false;
  for (std::int32_t i = 0; i < count && i < 64; ++i) {
    std::int32_t type_rva = 0;
    if (!ReadSafe(base + static_cast<std::uint32_t>(array_rva) + 4 + 4 * static_cast<std::uint32_t>(i), type_rva)) {
      return false;
    }
    const std::uintptr_t catchable = base + static_cast<std::uint32_t>(type_rva);
    std::int32_t descriptor_rva = 0;
    std::int32_t displacement = 0;
    if (!ReadSafe(catchable + 4, descriptor_rva) || !ReadSafe(catchable + 8, displacement)) return false;
    char name[20] = {};
    static constexpr char kStdException[] = ".?AVexception@std@@";
    if (!ReadSafe(base + static_cast<std::uint32_t>(descriptor_rva) + 16, name)) continue;
    if (std::memcmp(name, kStdException, sizeof(kStdException)) != 0) continue;
    // The Microsoft run-time's std::exception: vtable, then the what() text.
    std::uintptr_t what = 0;
    if (!ReadSafe(object + static_cast<std::uintptr_t>(static_cast<std::intptr_t>(displacement)) + 8, what) ||
        what == 0) {
      return false;
    }
    SIZE_T read = 0;
    if (!ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<const void*>(what), out, capacity - 1, &read)) {
      // The text may end before a page that is not mapped.
      for (read = 0; read < capacity - 1; ++read) {
        char c = 0;
        if (!ReadSafe(what + read, c)) break;
        out[read] = c;
        if (c == '\0') break;
      }
    }
    out[read < capacity ? read : capacity - 1] = '\0';
    out[capacity - 1] = '\0';
    return true;
  }
  return false;
}

}  // namespace qel::diag
