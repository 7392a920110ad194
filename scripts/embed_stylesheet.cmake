# Writes a C++ file holding the pages' stylesheet exactly as stored on disk,
# and eight hex digits of its 32-bit FNV-1a digest: the pages link the sheet
# under an address that names the digest, so a changed sheet gets a new one.
# Usage: cmake -DIN=assets/tarnwick.css -DOUT=embedded_stylesheet.cpp -P embed_stylesheet.cmake
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR len "${hexlen} / 2")
string(REGEX MATCHALL "[0-9a-f][0-9a-f]" byte_list "${hex}")
set(digest 2166136261)
foreach(byte IN LISTS byte_list)
  math(EXPR digest "((${digest} ^ 0x${byte}) * 16777619) & 0xFFFFFFFF")
endforeach()
math(EXPR digest "${digest}" OUTPUT_FORMAT HEXADECIMAL)
string(SUBSTRING "${digest}" 2 -1 digest)
string(LENGTH "${digest}" digits)
while(digits LESS 8)
  set(digest "0${digest}")
  math(EXPR digits "${digits} + 1")
endwhile()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE ${OUT} "// Generated from assets/tarnwick.css; do not edit.
#include <string_view>
namespace tarnwick::templates::embedded {
static const char css[] = {${bytes} 0};
extern constinit const std::string_view kAppStylesheet(css, ${len});
extern constinit const std::string_view kAppStylesheetDigest = \"${digest}\";
}  // namespace tarnwick::templates::embedded
")
