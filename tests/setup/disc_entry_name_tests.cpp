/*
 * Runs IsSafeDiscEntryName over a table of names that Windows can or cannot store as plain files.
 */
#include "setup/disc_entry_name.h"

#include <gtest/gtest.h>

#include <string>

namespace qel {
namespace {

TEST(DiscEntryName, RefusesNamesThatLeaveTheFolderOrOpenADevice) {
  struct Case {
    std::string name;
    bool safe;
  };
  // Device names count in either case and with an extension, but COM takes a single digit, so
  // "COM10" is an ordinary name. "COM\xB9" ends in the Latin-1 superscript one, which Windows
  // treats as a digit there. The name with a NUL byte is given its length of 8; without it the
  // string would stop at "nul" and test the device rule instead.
  const Case cases[] = {
      {"default.xex", true},
      {"$SystemUpdate", true},
      {"media", true},
      {"CONSOLE.txt", true},
      {"COM10", true},
      {"LPT", true},
      {". leading", true},
      {"", false},
      {".", false},
      {"..", false},
      {"...", false},
      {"a:b", false},
      {"a/b", false},
      {"a\\b", false},
      {"star*", false},
      {"what?", false},
      {"quote\"", false},
      {"<", false},
      {">", false},
      {"pipe|", false},
      {std::string("tab\tname"), false},
      {std::string("nul\0byte", 8), false},
      {"del\x7f", false},
      {"trailing.", false},
      {"trailing ", false},
      {"CON", false},
      {"con", false},
      {"Nul.txt", false},
      {"nul.tar.gz", false},
      {"AUX .dat", false},
      {"prn", false},
      {"COM1", false},
      {"com9.log", false},
      {"LPT1", false},
      {"lpt0", false},
      {"COM\xB9", false},
      {"CONIN$", false},
      {"conout$.x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSafeDiscEntryName(c.name), c.safe) << '"' << c.name << '"';
  }
}

}  // namespace
}  // namespace qel
