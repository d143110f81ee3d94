# The program that runs inside each terminal, before and after the program.
add_executable(compat_driver ${CMAKE_CURRENT_SOURCE_DIR}/compat/driver/compat_driver.cpp)
set_target_properties(compat_driver PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
kolt_set_options(compat_driver)
add_dependencies(test_compat compat_driver kolt-apply)
# The real terminals get a few seconds each; the others may run meanwhile.
set(test_environment "ASAN_OPTIONS=detect_leaks=0")
