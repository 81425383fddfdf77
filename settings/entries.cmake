# The entry definition file and the list builders of mode "*GEN".
add_library(ravlon_entries STATIC
  ${CMAKE_CURRENT_LIST_DIR}/entry_lists.cc
  ${CMAKE_CURRENT_LIST_DIR}/field_list.cc
  ${CMAKE_CURRENT_LIST_DIR}/ini_file.cc
)
target_link_libraries(ravlon_entries PUBLIC ravlon_base ravlon_db_api ravlon_db_join ravlon_db_sql_text
                      ravlon_entries_api)

add_executable(settings_entries_tests
  ${CMAKE_CURRENT_LIST_DIR}/entry_lists_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/field_list_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/ini_file_test.cc
)
target_link_libraries(settings_entries_tests PRIVATE ravlon_entries ravlon_test_support GTest::gtest_main)
gtest_discover_tests(settings_entries_tests DISCOVERY_TIMEOUT 60)
