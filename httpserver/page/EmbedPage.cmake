# cmake -DPAGE_DIR=... -DOUTPUT=... -P EmbedPage.cmake
# Writes OUTPUT: the page's files as byte arrays, with the path each is
# served at and its type (httpserver/PageAssets.h).
# path|type|file; text types are served as UTF-8.
set(assets
  "/|text/html|index.html"
  "/app.css|text/css|app.css"
  "/app.js|text/javascript|app.js"
  "/favicon.svg|image/svg+xml|favicon.svg")
set(out "// Generated from httpserver/page/ by EmbedPage.cmake at build time; do not edit.\n")
string(APPEND out "#include \"httpserver/PageAssets.h\"\n\nnamespace {\n")
set(table "")
set(number 0)
string(REPEAT "[0-9a-f]" 48 line_of_bytes)
foreach(asset ${assets})
  string(REPLACE "|" ";" fields "${asset}")
  list(GET fields 0 path)
  list(GET fields 1 type)
  list(GET fields 2 file)
  if(type MATCHES "^text/")
    string(APPEND type "; charset=utf-8")
  endif()
  file(READ ${PAGE_DIR}/${file} hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "(${line_of_bytes})" "\\1\n" hex "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND out "// ${file}\nconst unsigned char asset${number}[] = {\n${bytes}};\n")
  string(APPEND table "    {\"${path}\", \"${type}\", asset${number}, ${size}},\n")
  math(EXPR number "${number} + 1")
endforeach()
string(APPEND out "}  // namespace\n\nconst PageAsset pageAssets[] = {\n${table}};\n")
string(APPEND out "const size_t pageAssetCount = ${number};\n")
# Rewritten only when it changed, so that a touch of a page file that
# changes nothing recompiles nothing.
file(WRITE ${OUTPUT}.new "${out}")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
