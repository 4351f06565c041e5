/*
 * Replaces files by way of a uniquely named temporary, and sweeps up temporaries that interrupted
 * writes left behind. The function that builds a temporary's name and the one that parses it must
 * keep to the same format, because the sweep deletes only regular files whose names the parser
 * accepts. Exceptions end as a false result or as the count reached so far.
 */
#include "native_graphics/cache/native_cache_files.h"

#include <atomic>
#include <fstream>
#include <string>
#include <system_error>

#include "kuv/utf8_path.h"

#include "native_graphics/cache/native_cache_platform.h"

namespace qel::native {
namespace {

// Keeps the temporary files of concurrent writers apart, also for one target.
constinit std::atomic<std::uint64_t> temporary_serial{0};

constexpr std::string_view kTemporaryMark = ".tmp";

// For the target "a.bin", process 42 and serial 7 this gives "a.bin.tmp42-7". The process id
// separates processes, the counter separates writes within one.
std::filesystem::path TemporaryNameFor(const std::filesystem::path& path) {
  std::filesystem::path temporary = path;
  temporary += std::string(kTemporaryMark) + std::to_string(NativeCacheProcessId()) + "-" +
               std::to_string(temporary_serial.fetch_add(1));
  return temporary;
}

// One or more decimal digits, all of the text.
bool IsNumber(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

bool WriteFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) noexcept {
  std::error_code ignored;
  // Declared outside the try so the cleanup below can see it; it stays empty if the failure comes
  // before a name was made.
  std::filesystem::path temporary;
  try {
    // A failure here shows as the open below failing.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ignored);
    temporary = TemporaryNameFor(path);
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) return false;
    if (!bytes.empty())
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Flushing brings a late write error, such as a full disk, into the stream state before it is
    // tested. Closing can fail too, so the stream is tested again before the move.
    out.flush();
    const bool written = static_cast<bool>(out);
    out.close();
    if (written && out && MoveFileReplacing(temporary, path)) return true;
  } catch (...) {
  }
  if (!temporary.empty()) std::filesystem::remove(temporary, ignored);
  return false;
}

std::optional<std::string_view> AtomicWriteTargetName(std::string_view name) {
  // The last mark counts, so a target name may contain ".tmp" itself: "x.tmp1.tmp42-7" yields
  // "x.tmp1". A mark at position 0 would leave no target name.
  const std::size_t mark = name.rfind(kTemporaryMark);
  if (mark == std::string_view::npos || mark == 0) return std::nullopt;
  const std::string_view serials = name.substr(mark + kTemporaryMark.size());
  const std::size_t dash = serials.find('-');
  if (dash == std::string_view::npos || !IsNumber(serials.substr(0, dash)) || !IsNumber(serials.substr(dash + 1))) {
    return std::nullopt;
  }
  return name.substr(0, mark);
}

std::size_t RemoveStaleAtomicWriteTemporaries(const std::filesystem::path& folder, std::chrono::seconds age) noexcept {
  std::size_t removed = 0;
  try {
    const auto now = std::filesystem::file_time_type::clock::now();
    std::error_code error;
    std::filesystem::directory_iterator items(folder, error);
    for (; !error && items != std::filesystem::directory_iterator(); items.increment(error)) {
      if (!AtomicWriteTargetName(kuv::PathToUtf8(items->path().filename()))) continue;
      std::error_code ignored;
      if (!items->is_regular_file(ignored)) continue;
      const auto written = items->last_write_time(ignored);
      // A file whose time cannot be read is kept, and so is one dated in the future, whose age
      // comes out negative.
      if (ignored || now - written < age) continue;
      if (std::filesystem::remove(items->path(), ignored)) ++removed;
    }
  } catch (...) {
    // A name that cannot be converted or a failing clock: the rest stays.
  }
  return removed;
}

}  // namespace qel::native
