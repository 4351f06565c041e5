#pragma once

#include "kuv/cvar_define.h"

// Options of the console unit.
KUV_DECLARE_bool(qel_console_pause);
