# The installation settings file, the cipher of its values, and the
# administrator's tool that writes and lists it.
add_library(ravlon_settings STATIC
  ${CMAKE_CURRENT_LIST_DIR}/blowfish.cc
  ${CMAKE_CURRENT_LIST_DIR}/blowfish_tables.cc
  ${CMAKE_CURRENT_LIST_DIR}/settings_file.cc
  ${CMAKE_CURRENT_LIST_DIR}/settings_record.cc
)
target_link_libraries(ravlon_settings PUBLIC ravlon_base)

add_executable(settings_file_tests
  ${CMAKE_CURRENT_LIST_DIR}/blowfish_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/settings_file_test.cc
)
target_link_libraries(settings_file_tests PRIVATE ravlon_settings ravlon_test_support
                                                  GTest::gtest_main)
gtest_discover_tests(settings_file_tests DISCOVERY_TIMEOUT 60)

# The administrator's tool that writes and lists the settings file.
add_library(ravlon_settings_tool STATIC
  ${CMAKE_CURRENT_LIST_DIR}/settings_edit.cc
  ${CMAKE_CURRENT_LIST_DIR}/settings_tool.cc
)
target_link_libraries(ravlon_settings_tool PUBLIC ravlon_settings)

add_executable(ravlon-settings ${CMAKE_CURRENT_LIST_DIR}/ravlon_settings_main.cc)
target_link_libraries(ravlon-settings PRIVATE ravlon_settings_tool)

# POSIX owners and modes.
if(NOT WIN32)
add_executable(settings_tool_tests
  ${CMAKE_CURRENT_LIST_DIR}/settings_edit_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/settings_tool_test.cc
)
target_link_libraries(settings_tool_tests PRIVATE ravlon_settings_tool ravlon_test_support
                                                  GTest::gtest_main)
gtest_discover_tests(settings_tool_tests DISCOVERY_TIMEOUT 60)
endif()
