# Guest bridge core: guest context helpers and continuations, the trap
# handler, the copy-on-write shared vector, transform math and the known
# guest class table, and the render registry with its records and rules.
# Linked as a whole archive (through the generated code): it defines
# ppc_trap, which nothing references by symbol.
add_library(qel_bridge_core STATIC
  native_graphics/bridge/guest_context.cpp
  native_graphics/bridge/guest_trap.cpp
  native_graphics/bridge/native_shared_vector.cpp
  native_graphics/native_transform.cpp
  native_graphics/bridge/native_guest_classes.cpp
  native_graphics/bridge/native_render_registry.cpp
  native_graphics/bridge/native_render_entry_rules.cpp
  native_graphics/bridge/native_model_node_worlds.cpp
  native_graphics/bridge/native_bone_worlds.cpp
  native_graphics/bridge/native_mother_sphere_math.cpp)
target_include_directories(qel_bridge_core PUBLIC ${PROJECT_SOURCE_DIR}/src)
# The generated code's shared header declares ppc_trap and looks up guest
# functions the way translated code does.
target_include_directories(qel_bridge_core PRIVATE ${PROJECT_SOURCE_DIR}/generated/default)
target_link_libraries(qel_bridge_core PUBLIC kuv_runtime kuv_core qel_build_flags)
