/*
 * Defines the presentation host's flags with their defaults and help texts: the host and vsync
 * start on, the timing report off. The three capture flags belong together: one names the output
 * file, and the other two delay the single capture until a minimum time has passed and, if asked,
 * a game image exists.
 */
#include "native_graphics/options/native_renderer_options.h"

// The presentation hosts' options. qel_native_host is also gate 0 of the
// renderer's feature gates.

KUV_DEFINE_bool(qel_native_host, true, "QELVANE",
                "Native window host (required by this port; legacy false settings are migrated at startup)");
KUV_DEFINE_bool(qel_native_vsync, true, "QELVANE",
                "Synchronize native presentation to the display; does not change the 60 Hz simulation clock");
KUV_DEFINE_bool(qel_native_host_timings, false, "QELVANE",
                "Report host delivery intervals, image repeats and CPU acquisition/Present waits (diagnostic)");
KUV_DEFINE_string(qel_native_host_capture, "", "QELVANE",
                  "Optional one-time native host UI/frame GPU readback BMP path (development)");
KUV_DEFINE_int32(qel_native_host_capture_after_ms, 0, "QELVANE",
                 "Minimum elapsed host lifetime before the one-time GPU capture (development)");
KUV_DEFINE_bool(qel_native_host_capture_require_image, false, "QELVANE",
                "Wait for a published game image before the one-time host GPU capture (development)");
