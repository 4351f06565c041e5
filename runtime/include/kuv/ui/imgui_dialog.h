#pragma once

// kuv::ui::ImGuiDialog is declared with the drawer it belongs to.
#include "kuv/ui/imgui_drawer.h"
