# The coverage census: tracker, tables and the final report.
qel_add_test(qel_coverage_census_tests
  SOURCES coverage_census/native_coverage_census_tests.cpp
  LIBS qel_coverage_census)
