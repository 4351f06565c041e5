// The disc extractor on an image of 2,001 files (2,000 of 4 KiB in 20
// folders and a default.xex of 1 MiB): a whole extraction, paired in one run
// with the file-table read (names, case twins) and the extents check
// (files against files and the file system's own structures) it begins
// with, the part the hostile-image checks added to.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "setup/disc_file_table.h"
#include "setup/disc_image_extractor.h"
#include "setup/xdvdfs_image_writer.h"

namespace {

namespace fs = std::filesystem;

// Built by appending: GCC 12 warns falsely about "x" + std::string.
std::string Numbered(char prefix, int number, const char* suffix = "") {
  std::string name(1, prefix);
  name += std::to_string(number);
  name += suffix;
  return name;
}

qel::test::XdvdfsImage TwoThousandFileImage() {
  std::vector<qel::test::XdvdfsNode> root;
  for (int folder = 0; folder < 20; ++folder) {
    std::vector<qel::test::XdvdfsNode> files;
    for (int file = 0; file < 100; ++file) {
      files.push_back(qel::test::DiscFile(Numbered('f', file, ".bin"),
                                          qel::test::DiscBytes(4096, static_cast<std::uint8_t>(file))));
    }
    root.push_back(qel::test::DiscFolder(Numbered('d', folder), std::move(files)));
  }
  root.push_back(qel::test::DiscFile("default.xex", qel::test::DiscBytes(1 << 20, 9)));
  return qel::test::SingleXdvdfsImage(root);
}

const qel::test::XdvdfsImage& Image() {
  static const qel::test::XdvdfsImage image = TwoThousandFileImage();
  return image;
}

void BM_ReadTableAndCheckExtents(benchmark::State& state) {
  const qel::ReadImageRange read = Image().Reader();
  for (auto _ : state) {
    std::vector<qel::DiscEntry> entries;
    std::vector<qel::DiscStructure> structures;
    std::string error;
    if (!qel::ReadDiscFileTable(read, 0, entries, error, &structures) ||
        !qel::CheckDiscExtents(entries, Image().size(), error, std::move(structures))) {
      state.SkipWithError(error.c_str());
      return;
    }
    benchmark::DoNotOptimize(entries.data());
  }
}
BENCHMARK(BM_ReadTableAndCheckExtents)->Unit(benchmark::kMillisecond);

void BM_CheckExtentsOnly(benchmark::State& state) {
  std::vector<qel::DiscEntry> entries;
  std::vector<qel::DiscStructure> structures;
  std::string error;
  qel::ReadDiscFileTable(Image().Reader(), 0, entries, error, &structures);
  for (auto _ : state) {
    benchmark::DoNotOptimize(qel::CheckDiscExtents(entries, Image().size(), error, structures));
  }
}
BENCHMARK(BM_CheckExtentsOnly)->Unit(benchmark::kMicrosecond);

void BM_ExtractTwoThousandFiles(benchmark::State& state) {
  const fs::path root = fs::temp_directory_path() / "qel_disc_extraction_bench";
  fs::remove_all(root);
  fs::create_directories(root);
  const fs::path image_path = root / "disc.iso";
  Image().WriteFile(image_path);
  qel::IsoExtractor extractor;
  for (auto _ : state) {
    extractor.Start(image_path, root / "game");
    extractor.Join();
    if (extractor.state() != qel::IsoExtractor::State::Done) {
      state.SkipWithError("the extraction failed");
      break;
    }
    state.PauseTiming();
    extractor.set_state(qel::IsoExtractor::State::Idle);
    fs::remove_all(root / "game");
    state.ResumeTiming();
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
}
BENCHMARK(BM_ExtractTwoThousandFiles)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
