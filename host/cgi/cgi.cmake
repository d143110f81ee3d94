# The receiver of the web page's applications (the program as a CGI program)
# and the install of the page with the web servers' configurations.
find_package(nlohmann_json 3 REQUIRED)
pkg_check_modules(NETTLE REQUIRED IMPORTED_TARGET nettle)
kolt_layer(kolt_host_cgi DIRS host/cgi)
target_link_libraries(kolt_host_cgi PUBLIC kolt_host_core PRIVATE nlohmann_json::nlohmann_json PkgConfig::NETTLE)

# share/kolt-apply/web/: page/ (the page as make web builds it, where it is
# built), the receiver's wrapper, board.json and the three servers'
# configurations, which name the installed paths.
set(KOLT_WEB_PAGE_DIR ${CMAKE_SOURCE_DIR}/build/web CACHE PATH "The built page to install (make web)")
set(KOLT_WEB_SHARE ${CMAKE_INSTALL_DATADIR}/kolt-apply/web)
install(CODE "
  set(KOLT_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  set(KOLT_WEBDIR \"\${CMAKE_INSTALL_PREFIX}/${KOLT_WEB_SHARE}\")
  set(src \"${CMAKE_SOURCE_DIR}/host/web/serve\")
  set(out \"${CMAKE_BINARY_DIR}/installed/web\")
  foreach(f lighttpd.conf nginx.conf apache.conf kolt-apply.cgi)
    configure_file(\${src}/\${f} \${out}/\${f} @ONLY)
  endforeach()
  file(INSTALL DESTINATION \"\${KOLT_WEBDIR}\" TYPE FILE
       FILES \${out}/lighttpd.conf \${out}/nginx.conf \${out}/apache.conf \${src}/board.json)
  file(INSTALL DESTINATION \"\${KOLT_WEBDIR}\" TYPE PROGRAM FILES \${out}/kolt-apply.cgi)
  if(EXISTS \"${KOLT_WEB_PAGE_DIR}/index.html\")
    file(INSTALL DESTINATION \"\${KOLT_WEBDIR}/page\" TYPE DIRECTORY FILES \"${KOLT_WEB_PAGE_DIR}/\" )
  endif()
")
