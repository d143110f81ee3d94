# The whole-program tests run the built program.
add_dependencies(test_door kolt-apply)
