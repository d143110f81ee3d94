# libvterm: a real terminal emulator to feed the terminal host's bytes into.
if(NOT TARGET PkgConfig::VTERM)
  pkg_check_modules(VTERM REQUIRED IMPORTED_TARGET vterm)
endif()
target_link_libraries(test_terminal PRIVATE PkgConfig::VTERM)
