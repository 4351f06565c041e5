if(WIN32)
  qel_add_test(qel_page_watch_tests
    SOURCES bridge/guest_page_watch_tests.cpp bridge/mesh_watch_audit_tests.cpp
    LIBS qel_page_watch)
endif()
