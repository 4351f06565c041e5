if(WIN32)
  qel_add_test(qel_page_watch_tests
    SOURCES bridge/guest_page_watch_tests.cpp bridge/mesh_watch_audit_tests.cpp
    LIBS qel_page_watch)
  # The demo's indexed draws run the audit's shadow check in the running program.
  qel_add_program_script(qelvane_audits_the_demo_mesh_against_its_watches run_demo_mesh_watch_audit 1000)
endif()
