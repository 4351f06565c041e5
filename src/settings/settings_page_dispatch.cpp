/*
 * Maps a section number to the page drawn for this frame; numbers outside 0 to 4, negative ones
 * included, draw the Advanced page.
 */
#include "settings/settings_page_host.h"

namespace qel {

void DrawSettingsPageOf(std::int32_t section, SettingsPageHost& host) {
  switch (section) {
    case 0:
      DrawDisplayPage(host);
      break;
    case 1:
      DrawGraphicsPage(host);
      break;
    case 2:
      DrawPerformancePage(host);
      break;
    case 3:
      DrawControlsPage(host);
      break;
    case 4:
      DrawAudioPage(host);
      break;
    default:
      DrawAdvancedPage(host);
      break;
  }
}

}  // namespace qel
