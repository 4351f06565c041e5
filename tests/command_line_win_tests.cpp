/*
 * Checks that a Windows command line is split into arguments and converted from UTF-16 to UTF-8.
 */
#include <gtest/gtest.h>

#include "command_line_win.h"

namespace qel {
namespace {

TEST(CommandLineWin, SplitsAndConvertsToUtf8) {
  struct Case {
    const wchar_t* command_line;
    std::vector<std::string> expected;
  };
  // An empty pair of quotes stays an argument of its own, and quotes keep spaces together without
  // appearing in the result. U+00C4 becomes the two bytes C3 84, and each of the two Japanese
  // characters becomes three.
  const Case cases[] = {
      {L"qelvane.exe --settings", {"qelvane.exe", "--settings"}},
      {L"qelvane.exe \"\" last", {"qelvane.exe", "", "last"}},
      {L"\"C:\\Program Files\\qelvane.exe\" \"--qel_game_path=C:\\Spiele\\\x00C4rger\"",
       {"C:\\Program Files\\qelvane.exe", "--qel_game_path=C:\\Spiele\\\xC3\x84rger"}},
      {L"qelvane.exe \x65E5\x672C", {"qelvane.exe", "\xE6\x97\xA5\xE6\x9C\xAC"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8CommandLineArguments(c.command_line), c.expected);
}

}  // namespace
}  // namespace qel
