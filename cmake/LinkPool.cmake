# A sanitizer or LTO link takes up to a gigabyte; with every core linking at
# once, a machine that also runs a second build runs out of memory and the
# kernel kills linkers. Links run at most one per 1.5 GiB free at configure
# time (at least two), compiles as many as the build asks.
cmake_host_system_information(RESULT _qel_free_mib QUERY AVAILABLE_PHYSICAL_MEMORY)
math(EXPR _qel_links "${_qel_free_mib} / 1536")
if(_qel_links LESS 2)
  set(_qel_links 2)
endif()
set_property(GLOBAL APPEND PROPERTY JOB_POOLS qel_link=${_qel_links})
set(CMAKE_JOB_POOL_LINK qel_link)
message(STATUS "Links at most ${_qel_links} at once (${_qel_free_mib} MiB free)")
