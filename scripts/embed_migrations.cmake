# Writes a C++ file holding each migration's bytes exactly as stored on disk:
# the *.sql files of DIR, sorted by name, as the array LIST (with LIST's
# count beside it). The array ends with an empty entry, so that a folder
# without migrations still gives valid C++.
set(body "// Generated from migration files (*.sql); do not edit.\n#include <cstddef>\n#include <string_view>\nnamespace tarnwick::db::embedded {\n")
file(GLOB FILES ${DIR}/*.sql)
list(SORT FILES)
set(index 0)
set(entries "")
foreach(f ${FILES})
  file(READ ${f} hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR len "${hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  get_filename_component(name ${f} NAME)
  string(APPEND body "static const char m${index}[] = {${bytes} 0};\n")
  string(APPEND entries "{\"${name}\", std::string_view(m${index}, ${len})},\n    ")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND body "struct File { std::string_view name; std::string_view sql; };\nextern const File ${LIST}[] = {\n    ${entries}{}};\nextern const std::size_t ${LIST}Count = ${index};\n}  // namespace tarnwick::db::embedded\n")
file(WRITE ${OUT} "${body}")
