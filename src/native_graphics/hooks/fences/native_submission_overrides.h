#pragma once

// The submission and wait family of overrides: dispatch and ranges, ring
// writes and cache ranges, the wait step and the three native waits, the
// fence wait, the submission flush and descriptor submission, and the
// device reset's cursor seam.

namespace qel::native {

// False when one has no table slot or another owner (the others still
// stand). UI thread at start-up.
bool InstallNativeSubmissionOverrides();

}  // namespace qel::native
