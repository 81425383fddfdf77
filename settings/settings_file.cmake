# The installation settings file, the cipher of its values, and the
# administrator's tool that writes and lists it.
add_library(ravlon_settings STATIC
  ${CMAKE_CURRENT_LIST_DIR}/blowfish.cc
  ${CMAKE_CURRENT_LIST_DIR}/blowfish_tables.cc
  ${CMAKE_CURRENT_LIST_DIR}/settings_file.cc
  ${CMAKE_CURRENT_LIST_DIR}/settings_record.cc
)
target_link_libraries(ravlon_settings PUBLIC ravlon_base)

if(BUILD_TESTING)  # the tests of this folder
add_executable(settings_file_tests
  ${CMAKE_CURRENT_LIST_DIR}/blowfish_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/settings_file_test.cc
)
target_link_libraries(settings_file_tests PRIVATE ravlon_settings ravlon_test_support
                                                  GTest::gtest_main)
# Named parameters: the names are the test names, without the value's print.
gtest_discover_tests(settings_file_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
endif()

# The administrator's tool that writes and lists the settings file.
add_library(ravlon_settings_tool STATIC
  ${CMAKE_CURRENT_LIST_DIR}/settings_edit.cc
  ${CMAKE_CURRENT_LIST_DIR}/settings_tool.cc
)
target_link_libraries(ravlon_settings_tool PUBLIC ravlon_settings)

add_executable(ravlon-settings ${CMAKE_CURRENT_LIST_DIR}/ravlon_settings_main.cc)
target_link_libraries(ravlon-settings PRIVATE ravlon_settings_tool)

if(BUILD_TESTING AND NOT WIN32)  # the tests of this folder (POSIX owners and modes)
add_executable(settings_tool_tests
  ${CMAKE_CURRENT_LIST_DIR}/settings_edit_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/settings_tool_test.cc
)
target_link_libraries(settings_tool_tests PRIVATE ravlon_settings_tool ravlon_test_support
                                                  GTest::gtest_main)
# Named parameters: the names are the test names, without the value's print.
gtest_discover_tests(settings_tool_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
endif()
