#The receiver of the web page's applications (the program as a CGI program)
#and the install of the page with the web servers' configurations.
find_package(nlohmann_json 3 REQUIRED) pkg_check_modules(NETTLE REQUIRED IMPORTED_TARGET nettle)
    kolt_layer(kolt_host_cgi DIRS host / cgi) target_link_libraries(
        kolt_host_cgi PUBLIC kolt_host_core PRIVATE nlohmann_json::nlohmann_json PkgConfig::NETTLE)
