# The page's own C++ (key mapping, resampler) is tested here; the browser
# tests (make test-web) compare the page with headless runs of
# kolt-web-reference, which draws with the window's font.
target_link_libraries(test_web PRIVATE kolt_web_core)
if(KOLT_WINDOW)
  add_executable(kolt-web-reference ${CMAKE_CURRENT_LIST_DIR}/reference/main.cpp)
  target_link_libraries(kolt-web-reference PRIVATE kolt_program kolt_host_core kolt_host_window kolt_host_cgi)
  kolt_set_options(kolt-web-reference)
endif()
