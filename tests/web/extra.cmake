# The page's own C++ (key mapping, resampler) is tested here; the browser
# tests (make test-web) compare the page with headless runs of
# kolt-web-reference.
target_link_libraries(test_web PRIVATE kolt_web_core)
add_executable(kolt-web-reference ${CMAKE_CURRENT_LIST_DIR}/reference/main.cpp)
target_link_libraries(kolt-web-reference PRIVATE kolt_program kolt_host)
kolt_set_options(kolt-web-reference)
