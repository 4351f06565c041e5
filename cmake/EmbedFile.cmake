# Turns a binary file into a C++ source holding it as a byte array, reached
# through one accessor `std::span<const std::uint8_t> <Function>()`.
#
#   qel_embed_file(<target> FILE <path> FUNCTION <ns::Name> HEADER <include>
#                  PACKAGE <Debian package that ships the file>)
#
# The array is generated at build time (and again when the file changes); a
# file missing at configure time stops the configuration, naming the package.
# Run with -P, the same file writes one source (INPUT, OUTPUT, FUNCTION,
# HEADER).

if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${INPUT}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR byte_count "${hex_length} / 2")
  if(byte_count EQUAL 0)
    message(FATAL_ERROR "${INPUT} is empty")
  endif()
  # Sixteen bytes a line.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REPEAT "0x[0-9a-f][0-9a-f]," 16 line_pattern)
  string(REGEX REPLACE "(${line_pattern})" "\\1\n" bytes "${bytes}")
  string(REGEX MATCH "^(.*)::([A-Za-z_][A-Za-z0-9_]*)$" _ "${FUNCTION}")
  set(namespace "${CMAKE_MATCH_1}")
  set(name "${CMAKE_MATCH_2}")
  if(NOT namespace OR NOT name)
    message(FATAL_ERROR "FUNCTION must be namespace::Name, got '${FUNCTION}'")
  endif()
  get_filename_component(input_name "${INPUT}" NAME)
  file(WRITE "${OUTPUT}.tmp"
    "// Generated from ${input_name} (${byte_count} bytes); do not edit.\n"
    "#include \"${HEADER}\"\n\n"
    "namespace ${namespace} {\nnamespace {\n\n"
    "alignas(16) constexpr std::uint8_t kData[${byte_count}] = {\n${bytes}\n};\n\n"
    "}  // namespace\n\n"
    "std::span<const std::uint8_t> ${name}() { return {kData, sizeof(kData)}; }\n\n"
    "}  // namespace ${namespace}\n")
  file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
  return()
endif()

set(_qel_embed_file_script ${CMAKE_CURRENT_LIST_FILE})

function(qel_embed_file target)
  cmake_parse_arguments(ARG "" "FILE;FUNCTION;HEADER;PACKAGE" "" ${ARGN})
  if(NOT EXISTS "${ARG_FILE}")
    message(FATAL_ERROR "${ARG_FILE} is missing: install the Debian package ${ARG_PACKAGE} "
                        "(tools/setup-deps.sh installs it)")
  endif()
  string(REGEX REPLACE "^.*::" "" name "${ARG_FUNCTION}")
  set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded/${name}.cpp)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${ARG_FILE} -DOUTPUT=${output} -DFUNCTION=${ARG_FUNCTION}
            -DHEADER=${ARG_HEADER} -P ${_qel_embed_file_script}
    DEPENDS ${ARG_FILE} ${_qel_embed_file_script}
    COMMENT "Embedding ${ARG_FILE}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
