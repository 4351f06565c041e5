#pragma once

#include <windows.h>

#include <cstddef>

namespace qel::diag {

// The what() text of a std::exception thrown by Microsoft C++ code (record
// code 0xE06D7363), cut to capacity - 1 bytes; false for any other record.
// Reads the record's memory without faulting on bad pointers.
bool CxxExceptionText(const EXCEPTION_RECORD& record, char* out, std::size_t capacity);

}  // namespace qel::diag
