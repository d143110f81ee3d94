# The whole-program tests run the built program.
add_dependencies(test_door kolt-apply)
# A local caller's door runs on a pseudo-terminal read through libvterm.
if(NOT TARGET PkgConfig::VTERM)
  pkg_check_modules(VTERM REQUIRED IMPORTED_TARGET vterm)
endif()
target_link_libraries(test_door PRIVATE PkgConfig::VTERM)
