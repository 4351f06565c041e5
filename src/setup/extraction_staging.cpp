/*
 * Names the two hidden folders beside a target and swaps a finished staging folder into the
 * target's place. The swap uses renames, with the old target kept aside until the new one is in,
 * so that it can be put back.
 */
#include "setup/extraction_staging.h"

#include <string>

#include "setup/remove_folder_tree.h"

namespace qel {
namespace {

constexpr std::string_view kStagingSuffix = ".qelvane-extracting";
constexpr std::string_view kReplacedSuffix = ".qelvane-replaced";

// "game/" and "game" name the same folder.
std::filesystem::path WithoutTrailingSeparator(const std::filesystem::path& folder) {
  // "game/" has an empty filename, so its parent "game" is taken; otherwise Sibling would build a
  // nameless folder inside the target. A root stays as it is.
  std::filesystem::path normal = folder.lexically_normal();
  if (!normal.has_filename() && normal.has_parent_path() && normal.parent_path() != normal.root_path()) {
    normal = normal.parent_path();
  }
  return normal;
}

std::filesystem::path Sibling(const std::filesystem::path& target, std::string_view suffix) {
  const std::filesystem::path folder = WithoutTrailingSeparator(target);
  std::filesystem::path name = ".";
  name += folder.filename();
  name += std::filesystem::path(std::string(suffix));
  return folder.parent_path() / name;
}

bool EndsWith(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::filesystem::path ExtractionStagingFolder(const std::filesystem::path& target) {
  return Sibling(target, kStagingSuffix);
}

std::filesystem::path ExtractionReplacedFolder(const std::filesystem::path& target) {
  return Sibling(target, kReplacedSuffix);
}

bool IsExtractionStagingFolder(const std::filesystem::path& folder) {
  // Taken as UTF-8, since a conversion to the narrow code page could throw.
  const std::u8string name = WithoutTrailingSeparator(folder).filename().u8string();
  const std::string text(name.begin(), name.end());
  return EndsWith(text, kStagingSuffix) || EndsWith(text, kReplacedSuffix);
}

std::error_code PublishExtractedFolder(const std::filesystem::path& staging, const std::filesystem::path& target) {
  namespace fs = std::filesystem;
  const fs::path replaced = ExtractionReplacedFolder(target);
  std::error_code ignored;
  // A folder left here by an earlier run could make the rename of the target fail.
  static_cast<void>(RemoveFolderTree(replaced));

  std::error_code error;
  const bool had_target = fs::exists(target, error);
  if (error) return error;
  if (had_target) {
    fs::rename(target, replaced, error);
    if (error) return error;
  }
  fs::rename(staging, target, error);
  if (error) {
    // Undoes the first rename; `error` keeps the reason why the second one failed.
    if (had_target) fs::rename(replaced, target, ignored);
    return error;
  }
  // The new files are in place by now, so a failure to delete the old ones is not reported.
  static_cast<void>(RemoveFolderTree(replaced));
  return {};
}

}  // namespace qel
