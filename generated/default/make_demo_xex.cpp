// Writes the demo title's default.xex: an XEX2 image with the demo's title
// id and entry point whose base file is the demo's initial guest data.
// Usage: qelvane_make_demo_xex <output path>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "guest_records.h"
#include "kuv/xex/xex2.h"
#include "qelvane_image.h"

namespace {

kuv::xex::Xex2Description DemoDescription() {
  kuv::xex::Xex2Description description;
  description.module_flags = kuv::xex::kXex2ModuleFlagTitle;
  description.image_base = qel::demo::kImageBase;
  description.entry_point = qel::demo::kGuestEntryPoint;
  description.execution_info.title_id = qel::demo::kDemoTitleId;
  description.execution_info.version = qel::demo::kDemoVersion;
  description.execution_info.base_version = qel::demo::kDemoVersion;
  description.image_size = qel::demo::kImageSize;
  description.base_file = qel::demo::BuildDemoBaseFile(qel::demo::kDemoTitleId, qel::demo::kGuestHeartbeat);
  return description;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qelvane_make_demo_xex <output path>\n");
    return 2;
  }
  try {
    const std::filesystem::path target = argv[1];
    const std::vector<std::uint8_t> image = kuv::xex::BuildXex2(DemoDescription());
    if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path());
    // Written aside and moved over the target, so a reader never sees half a file.
    std::filesystem::path temporary = target;
    temporary += ".tmp";
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
      out.close();
      if (!out) {
        std::fprintf(stderr, "qelvane_make_demo_xex: cannot write %s\n", temporary.string().c_str());
        return 1;
      }
    }
    std::filesystem::rename(temporary, target);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "qelvane_make_demo_xex: %s\n", error.what());
    return 1;
  }
  return 0;
}
