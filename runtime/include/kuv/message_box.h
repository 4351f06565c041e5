#pragma once

#include <string_view>

namespace kuv {

enum MessageBoxType : int {
  kMessageBoxInformation = 0,
  kMessageBoxWarning = 1,
  kMessageBoxError = 2,
};

// A modal message on the calling thread. With the option `message_boxes`
// off (tests, unattended runs) the text is only logged.
void ShowSimpleMessageBox(int type, std::string_view text, std::string_view title = "QELVANE");

}  // namespace kuv
