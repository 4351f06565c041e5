# The render helper's skinned strip in the demo's frame captures, for the
# program tests that draw it through the model pass (ImageMagick's convert).
# The strip is the only thing of its colour in the demo's frame.

# Fails unless the log has the model pass drawing natively and the strip
# (`instance`) never falling back but on its first frame, whose pose is
# not yet published.
function(require_native_strip log instance what)
  if(NOT log MATCHES "Native model pass: objects=[0-9]+ native=[1-9]")
    message(FATAL_ERROR "${what}: the model pass drew nothing natively:\n${log}")
  endif()
  string(REGEX MATCHALL "Native model pass fallback: instance=${instance} reason=[a-z_]+" fallbacks "${log}")
  list(REMOVE_ITEM fallbacks "Native model pass fallback: instance=${instance} reason=pose")
  if(fallbacks)
    message(FATAL_ERROR "${what}: the strip was left to the guest (${fallbacks}):\n${log}")
  endif()
  if(log MATCHES "Native model pass declined: [^\n]*")
    message(FATAL_ERROR "${what}: ${CMAKE_MATCH_0}")
  endif()
endfunction()

# The strip's flat colour, its pixel shader's.
set(STRIP_COLOUR "#D08030")

# Writes `mask` white where the capture has the strip's colour (within 1%
# a channel), black elsewhere; the number of such pixels in `out`, which
# must be at least `least`.
function(strip_mask capture mask least out)
  execute_process(
    COMMAND convert "${capture}" -fuzz 1% -fill black +opaque "${STRIP_COLOUR}" -fill white -opaque "${STRIP_COLOUR}"
            -write "${mask}" -format "%[fx:round(mean*w*h)]" info:
    OUTPUT_VARIABLE pixels
    RESULT_VARIABLE made
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT made EQUAL 0 OR NOT pixels MATCHES "^[0-9]+$")
    message(FATAL_ERROR "the strip's pixels could not be found ('${pixels}')")
  endif()
  if(pixels LESS least)
    message(FATAL_ERROR "the strip shows at only ${pixels} pixels in ${capture}, not ${least} or more")
  endif()
  set(${out} ${pixels} PARENT_SCOPE)
endfunction()

# The largest difference of a channel between two captures where `mask` is
# white, in `out` (0 to 255).
function(compare_over_mask first second mask out)
  execute_process(
    COMMAND convert "${first}" "${second}" -compose difference -composite -separate -evaluate-sequence max
            "${mask}" -compose multiply -composite -format "%[fx:round(maxima*255)]" info:
    OUTPUT_VARIABLE peak
    RESULT_VARIABLE compared
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT compared EQUAL 0 OR NOT peak MATCHES "^[0-9]+$")
    message(FATAL_ERROR "the captures could not be compared over the strip ('${peak}')")
  endif()
  set(${out} ${peak} PARENT_SCOPE)
endfunction()
