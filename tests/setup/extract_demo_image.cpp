// Test tool: writes an XDVDFS disc image holding the demo title's files and
// runs the first-run setup's extraction of it into the game folder of a
// user-data root, as the setup dialog does when that image is picked.
// Usage: extract_demo_image <demo game folder> <user-data root>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>
#include <vector>

#include "qelvane_image.h"
#include "setup/setup_flow.h"
#include "setup/xdvdfs_image_writer.h"
#include "startup_defaults.h"

namespace {

namespace fs = std::filesystem;

// Reads a folder into disc nodes, going down into subfolders by recursion. File contents are held
// in memory whole, and the nodes come in the order of the directory iterator, which the standard
// leaves open.
std::vector<qel::test::XdvdfsNode> DiscTree(const fs::path& folder) {
  std::vector<qel::test::XdvdfsNode> nodes;
  for (const auto& item : fs::directory_iterator(folder)) {
    const std::string name = item.path().filename().string();
    if (item.is_directory()) {
      nodes.push_back(qel::test::DiscFolder(name, DiscTree(item.path())));
    } else {
      std::ifstream file(item.path(), std::ios::binary);
      nodes.push_back(qel::test::DiscFile(
          name, std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>())));
    }
  }
  return nodes;
}

}  // namespace

// Exit codes: 0 when the flow hands back a game folder, 1 when it refuses, would have to replace
// files or does not end in time, 2 for a wrong argument count.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: extract_demo_image <demo game folder> <user-data root>\n");
    return 2;
  }
  const fs::path demo_folder = argv[1];
  const fs::path user_root = argv[2];
  fs::create_directories(user_root);
  const fs::path image = user_root / "demo.iso";
  // The image is written into the user-data root and stays there after the run.
  qel::test::SingleXdvdfsImage(DiscTree(demo_folder)).WriteFile(image);

  // The callback takes the place of the file dialog and answers at once with the image's path. It
  // holds image by reference, so image has to be declared before flow and outlive it.
  qel::SetupFlow flow(qel::DefaultGameFolder(user_root), qel::demo::kDemoTitleId,
                      [&image](qel::PickKind, std::shared_ptr<qel::PickMailbox> mailbox) {
                        // Keeps the characters alive until Deliver returns; the list ends with a
                        // null pointer.
                        const std::string text = image.string();
                        const char* list[] = {text.c_str(), nullptr};
                        mailbox->Deliver(list, true);
                      });
  flow.SelectImage();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    // The flow moves on through Update, so it has to be called again and again until it yields the
    // folder.
    if (const std::optional<fs::path> folder = flow.Update()) {
      std::printf("extracted and accepted: %s\n", folder->string().c_str());
      return 0;
    }
    if (!flow.message().empty()) {
      std::fprintf(stderr, "setup refused the image: %s\n", flow.message().c_str());
      return 1;
    }
    // No user is there to answer the question, so waiting on would just run into the time limit.
    if (flow.view() == qel::SetupFlow::View::kConfirmReplace) {
      std::fprintf(stderr, "the game folder already holds files\n");
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::fprintf(stderr, "the extraction did not end\n");
  return 1;
}
