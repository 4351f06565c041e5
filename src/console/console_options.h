#pragma once

#include "kuv/cvar_define.h"

// Options of the console unit.
KUV_DECLARE_string(qel_exec);
KUV_DECLARE_string(qel_exec_mission);
KUV_DECLARE_bool(qel_console_pause);
KUV_DECLARE_bool(qel_console_log);
