/*
 * Lets the gate's code share one set of options, each read through a storage accessor such as
 * FLAGS_qel_guest_hash_every_storage_(), without defining them.
 */
#pragma once

// The exactness gate's options (defined in guest_state_hash.cpp).

#include "kuv/cvar_define.h"

KUV_DECLARE_string(qel_guest_hash_trace);
KUV_DECLARE_int32(qel_guest_hash_every);
KUV_DECLARE_int32(qel_guest_hash_skip);
KUV_DECLARE_string(qel_guest_hash_dump_at);
KUV_DECLARE_string(qel_guest_hash_raw);
KUV_DECLARE_int32(qel_guest_hash_chunk_kb);
KUV_DECLARE_string(qel_guest_hash_exclude);
KUV_DECLARE_bool(qel_step_timing);
KUV_DECLARE_bool(qel_deterministic_steps);
