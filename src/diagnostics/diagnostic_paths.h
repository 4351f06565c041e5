#pragma once

// Where crash files go and which file the run logs to. The crash path reads
// the fixed buffers without locking and without allocating.

#include <cstddef>
#include <filesystem>

namespace qel::diag {

inline constexpr std::size_t kPathTextCapacity = 1024;
inline constexpr std::size_t kDumpStemCapacity = 64;

// The dump folder of an explicit log file: its parent, or the current
// folder when it has none.
std::filesystem::path DumpFolderForLogFile(const std::filesystem::path& log_file);

// Replaces both paths; the dump stem becomes the stem of log_file, or
// "qelvane" when log_file is empty.
void SetDiagnosticPaths(const std::filesystem::path& dump_folder, const std::filesystem::path& log_file);
std::filesystem::path CurrentLogFile();
// No caller yet: the crash path reads DumpFolderText, which never locks.
std::filesystem::path CurrentDumpFolder();

// Terminated, cut at their capacity.
const wchar_t* DumpFolderText();
const wchar_t* LogFileText();
const wchar_t* DumpStemText();

// "{folder}\{stem}_{suffix}{extension}" (extension with its dot), cut to
// kPathTextCapacity - 1 characters.
void FormatCrashFilePath(wchar_t (&out)[kPathTextCapacity], const wchar_t* folder, const wchar_t* stem,
                         const wchar_t* suffix, const wchar_t* extension);

}  // namespace qel::diag
