# Writes program_icon_data.h: the PNG files as byte arrays.
function(embed_png out_var file)
  file(READ ${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  set(${out_var} "${bytes}" PARENT_SCOPE)
endfunction()
embed_png(PNG_32 ${ICON_DIR}/32x32.png)
embed_png(PNG_128 ${ICON_DIR}/128x128.png)
file(WRITE ${OUTPUT} "// Made by the build from icons/; not to be edited.
#pragma once
#include <span>
namespace platform::gtk {
inline std::span<const unsigned char> icon_png_32() {
    static const unsigned char data[] = {${PNG_32}};
    return data;
}
inline std::span<const unsigned char> icon_png_128() {
    static const unsigned char data[] = {${PNG_128}};
    return data;
}
}  // namespace platform::gtk
")
