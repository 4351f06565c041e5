/*
 * Installs the merge override, then the aim ones, trying both even if the first fails.
 */
#include "native_kbm/kbm_overrides.h"

#include "native_kbm/kbm_aim.h"
#include "native_kbm/kbm_merge.h"

namespace qel::kbm {

bool InstallKbmOverrides() {
  bool installed = InstallMergeOverride();
  installed = InstallAimOverrides() && installed;
  return installed;
}

}  // namespace qel::kbm
