# The test programs of the Windows build (scripts/check-windows runs them
# under wine): the ones that need no relay, no pseudo-terminal, no HTTPS
# server and no Linux socket. The store tests among them run on SQLite and,
# through ODBC, on the PostgreSQL test cluster.
add_library(spc_test_main STATIC support/qt_gtest_main.cpp)
target_link_libraries(spc_test_main PUBLIC GTest::gtest Qt6::Widgets Qt6::Test)
target_compile_definitions(spc_test_main PRIVATE SPC_TEST_WITHOUT_CURL)

add_library(spc_test_support STATIC support/temp_database.cpp)
target_include_directories(spc_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(spc_test_support PUBLIC spc_store spc_test_main)

add_library(spc_test_reference_study STATIC support/reference_study.cpp)
target_include_directories(spc_test_reference_study PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(spc_test_reference_study PUBLIC spc_store GTest::gtest)

function(spc_windows_test target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} spc_test_main)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/tests")
endfunction()

spc_windows_test(spc_stats_tests
  SOURCES stats/rep_val_test.cpp stats/spc_stats_test.cpp
  LIBS spc_stats)
spc_windows_test(spc_core_tests
  SOURCES core/ini_reader_test.cpp core/app_config_test.cpp core/csv_field_test.cpp
  LIBS spc_store spc_test_support)
spc_windows_test(spc_store_tests
  SOURCES store/store_client_test.cpp
  LIBS spc_store spc_test_support)
spc_windows_test(spc_data_tests
  SOURCES data/data_fixture.cpp data/auth_manager_test.cpp data/data_direct_test.cpp
          data/concurrent_saves_test.cpp data/recent_samples_test.cpp data/audit_trail_test.cpp
          data/request_ids_test.cpp data/sample_checks_test.cpp
  LIBS spc_store spc_test_support)
spc_windows_test(spc_gage_rr_analysis_tests
  SOURCES gage_rr_analysis/gage_rr_analysis_test.cpp gage_rr_analysis/gage_rr_report_test.cpp
  LIBS spc_store spc_test_reference_study spc_test_support)
spc_windows_test(spc_gage_rr_store_tests
  SOURCES gage_rr/relay_study_answers_test.cpp
  LIBS spc_store)
spc_windows_test(spc_instrument_tests
  SOURCES instrument/instrument_session_test.cpp instrument/reader_threads_test.cpp
  LIBS spc_instrument spc_drivers spc_store spc_test_support GTest::gtest Qt6::Test)
spc_windows_test(spc_drivers_tests
  SOURCES drivers/driver_manager_test.cpp drivers/serial_line_corpus_test.cpp
  LIBS spc_drivers spc_store spc_test_support GTest::gtest)
target_compile_definitions(spc_drivers_tests PRIVATE
  SPC_SERIAL_LINE_CORPUS="${CMAKE_CURRENT_SOURCE_DIR}/drivers/serial_line_corpus"
  SPC_SERIAL_LINE_EXPECTED="${CMAKE_CURRENT_SOURCE_DIR}/drivers/serial_line_expected.txt")
spc_windows_test(spc_thread_exit_tests
  SOURCES core/thread_exit_order_test.cpp
  LIBS spc_thread_exit_order Qt6::Core)
