#pragma once

// A disc image is extracted into a hidden folder beside the target and moved
// into place only when complete, so an interrupted run never leaves a
// partial game folder that a later start would launch.

#include <filesystem>
#include <system_error>

namespace qel {

// ".<target name>.qelvane-extracting" beside the target.
std::filesystem::path ExtractionStagingFolder(const std::filesystem::path& target);
// ".<target name>.qelvane-replaced": the old target while the new one moves in.
std::filesystem::path ExtractionReplacedFolder(const std::filesystem::path& target);
// Whether the folder is one of the two above, so never a game folder.
bool IsExtractionStagingFolder(const std::filesystem::path& folder);

// Replaces the target by the staging folder; on failure the target is as it
// was and the error is returned.
std::error_code PublishExtractedFolder(const std::filesystem::path& staging, const std::filesystem::path& target);

}  // namespace qel
