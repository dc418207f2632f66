# The page's files (HTML, CSS, JavaScript, icon) built into thermgate: at
# build time the script EmbedPage.cmake turns them into one C++ source of
# byte arrays, so the program serves them without a file at run time and
# without any build tool beyond CMake.
set(page_dir ${CMAKE_SOURCE_DIR}/httpserver/page)
set(page_source ${CMAKE_BINARY_DIR}/generated/httpserver/PageAssets.cpp)
file(GLOB page_files CONFIGURE_DEPENDS ${page_dir}/*.html ${page_dir}/*.css ${page_dir}/*.js ${page_dir}/*.svg)
add_custom_command(OUTPUT ${page_source}
  COMMAND ${CMAKE_COMMAND} -DPAGE_DIR=${page_dir} -DOUTPUT=${page_source} -P ${page_dir}/EmbedPage.cmake
  DEPENDS ${page_files} ${page_dir}/EmbedPage.cmake
  COMMENT "Building the page into PageAssets.cpp"
  VERBATIM)
add_custom_target(thermgate_page_assets DEPENDS ${page_source})
target_sources(thermgate_httpserver PRIVATE ${page_source})
add_dependencies(thermgate_httpserver thermgate_page_assets)
