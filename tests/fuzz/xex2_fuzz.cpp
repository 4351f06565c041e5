// The XEX2 header and image reader over any bytes: an image whose every
// field lies in the file, or one of the documented refusals; and the
// title-id check of first-run setup, which never reads past 4,096 bytes.

#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_support.h"
#include "kuv/xex/xex2.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  const kuv::xex::Xex2ParseResult result = kuv::xex::ParseXex2(file);
  if (result.ok()) {
    const kuv::xex::Xex2Image& image = *result.image;
    if (image.base_file_offset > size || image.base_file.size() != size - image.base_file_offset) {
      qel::fuzz::Finding("a base file that is not the rest of the file");
    }
    if (image.header_count > kuv::xex::kXex2MaxHeaders) qel::fuzz::Finding("more headers than the limit");
  } else if (result.error.empty()) {
    qel::fuzz::Finding("a refusal without a reason");
  }

  const std::uint32_t title = kuv::xex::ReadXex2TitleId(file);
  const std::size_t head = size < kuv::xex::kXex2TitleIdReadLimit ? size : kuv::xex::kXex2TitleIdReadLimit;
  if (title != kuv::xex::ReadXex2TitleId(file.first(head))) {
    qel::fuzz::Finding("a title id read from beyond the first 4,096 bytes");
  }
  return 0;
}
