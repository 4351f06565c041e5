#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace qel::test {

// A fresh folder under the system's temporary folder, removed with the object.
// Named by the process and made new: two test runs side by side (two clones'
// suites on one machine) never share one.
class TempDir final {
 public:
  TempDir() {
    static std::atomic<unsigned> counter{0};
#ifdef _WIN32
    const long long process = _getpid();
#else
    const long long process = getpid();
#endif
    const auto base = std::filesystem::temp_directory_path();
    for (;;) {
      const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
      path_ = base / ("qelvane-test-" + std::to_string(process) + "-" + std::to_string(stamp) + "-" +
                      std::to_string(counter++));
      if (std::filesystem::create_directories(path_)) break;
    }
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }

  std::filesystem::path Write(std::string_view name, std::string_view contents) const {
    const auto file = path_ / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    return file;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace qel::test
