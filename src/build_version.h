#pragma once

namespace qel {

// Constant for the build; diagnostics, crash reports and the settings
// screen show the full text.
const char* BuildVersion();      // "0.3.0-beta"
const char* BuildCommit();       // "7a1c0d2"
const char* BuildVersionFull();  // version "+" commit

}  // namespace qel
