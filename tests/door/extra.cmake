target_link_libraries(test_door PRIVATE kolt_door)
# The whole-program tests run the built program.
add_dependencies(test_door kolt-apply)
