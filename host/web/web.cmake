# The web page, built by emscripten (make web): build/web/ holds index.html,
# its scripts and the .wasm, servable by any static web server. The layers
# are the native build's, less what the page does not have (SDL, libsoxr,
# the terminal); KOLT_NATIVE_BUILD is the native tree whose tools make the
# resources.
if(NOT KOLT_NATIVE_BUILD)
  message(FATAL_ERROR "KOLT_NATIVE_BUILD must name the native build with the tools (make web sets it)")
endif()
set(KOLT_WEB_OUTPUT "${CMAKE_BINARY_DIR}/page" CACHE PATH "Where the page is put together")

foreach(tool kolt-ansi2image kolt-scorec kolt-glyphs)
  file(GLOB_RECURSE found ${KOLT_NATIVE_BUILD}/tools/${tool})
  if(NOT found)
    message(FATAL_ERROR "${tool} is not built in ${KOLT_NATIVE_BUILD}")
  endif()
  list(GET found 0 location)
  add_executable(${tool} IMPORTED)
  set_target_properties(${tool} PROPERTIES IMPORTED_LOCATION ${location})
endforeach()

# The program throws to end (DOS terminate); emscripten leaves exceptions off otherwise.
add_compile_options(-fexceptions)
add_link_options(-fexceptions)

kolt_layer(kolt_player DIRS player)
kolt_layer(kolt_platform DIRS platform)
kolt_layer(kolt_runtime DIRS runtime)
target_link_libraries(kolt_player PUBLIC kolt_platform)
target_link_libraries(kolt_runtime PUBLIC kolt_platform)

add_subdirectory(resources)

add_library(kolt_ansi_sgr STATIC formats/ansi_sgr.cpp)
kolt_include_root(kolt_ansi_sgr PUBLIC formats/ansi_sgr.h)
kolt_set_options(kolt_ansi_sgr)

kolt_layer(kolt_program DIRS app screen input ansi masks music)
target_link_libraries(kolt_program PUBLIC kolt_runtime kolt_player kolt_resources kolt_ansi_sgr)

# The VGA font, rasterised by the native build as the window does it.
set(KOLT_FONT /usr/share/fonts/pc/Px_IBM_VGA9.ttf)
set(KOLT_GLYPHS_CPP ${CMAKE_BINARY_DIR}/vga_glyphs.cpp)
add_custom_command(
  OUTPUT ${KOLT_GLYPHS_CPP}
  COMMAND kolt-glyphs ${KOLT_FONT} --cpp ${KOLT_GLYPHS_CPP}
  DEPENDS kolt-glyphs ${KOLT_FONT}
  COMMENT "Embedding the VGA font"
  VERBATIM)

# Of the other hosts' code the page shares the audio outputs, the key table,
# the CP437 glyphs, the page text, the display latch and the VGA renderer.
add_library(kolt_host_web STATIC
            host/core/audio.cpp host/core/audio_wav.cpp host/core/bios_keys.cpp host/core/cp437.cpp
            host/core/page_text.cpp host/core/host.cpp host/core/end_signal.cpp
            host/core/display_latch.cpp host/core/vga_renderer.cpp
            host/web/web_keys.cpp host/web/linear_resampler.cpp host/web/web_host.cpp ${KOLT_GLYPHS_CPP})
kolt_include_root(kolt_host_web PUBLIC host/core host/web)
target_link_libraries(kolt_host_web PUBLIC kolt_platform)
kolt_set_options(kolt_host_web)

add_executable(kolt-apply-web host/web/web_main.cpp)
target_link_libraries(kolt-apply-web PRIVATE kolt_program kolt_host_web)
kolt_set_options(kolt-apply-web)
set(KOLT_WEB_EXPORTS _main,_malloc,_free,_kolt_key_down,_kolt_paste,_kolt_page_text,_kolt_model_ms,_kolt_waiting_for_any_key)
target_link_options(kolt-apply-web PRIVATE
  -sENVIRONMENT=web
  # The program's waits give the browser its turn.
  -sASYNCIFY -sASYNCIFY_STACK_SIZE=65536
  -sALLOW_MEMORY_GROWTH=1
  -sEXPORTED_FUNCTIONS=${KOLT_WEB_EXPORTS}
  -sEXPORTED_RUNTIME_METHODS=FS,UTF8ToString,stringToUTF8,lengthBytesUTF8)
set(KOLT_PROGRAM_DIR ${CMAKE_BINARY_DIR}/program)
set_target_properties(kolt-apply-web PROPERTIES OUTPUT_NAME kolt-apply SUFFIX .js
                      RUNTIME_OUTPUT_DIRECTORY ${KOLT_PROGRAM_DIR})

# The page: index.html and the assets under hashed names (page_assets.cmake).
set(KOLT_PAGE_SOURCES index.html kolt-page.js audio-worklet.js)
list(TRANSFORM KOLT_PAGE_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/host/web/page/)
add_custom_command(
  OUTPUT ${KOLT_WEB_OUTPUT}/index.html
  COMMAND ${CMAKE_COMMAND} -DPROGRAM=${KOLT_PROGRAM_DIR} -DPAGE=${CMAKE_SOURCE_DIR}/host/web/page
          -DOUT=${KOLT_WEB_OUTPUT} -P ${CMAKE_SOURCE_DIR}/host/web/page_assets.cmake
  DEPENDS kolt-apply-web ${KOLT_PAGE_SOURCES} ${CMAKE_SOURCE_DIR}/host/web/page_assets.cmake
  COMMENT "Putting the page together"
  VERBATIM)
add_custom_target(kolt-page ALL DEPENDS ${KOLT_WEB_OUTPUT}/index.html)
