# cmake -DIN=<file> -DOUT=<file.cpp> -DSYMBOL=<name> -P embed_bytes.cmake
# Writes the bytes of IN as `extern "C" const unsigned char SYMBOL[]` and `SYMBOL_size`.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE ${OUT} "// Generated from ${IN}; do not edit.\n#include <cstddef>\nextern \"C\" const unsigned char ${SYMBOL}[] = {\n${bytes}0x00};\nextern \"C\" const std::size_t ${SYMBOL}_size = ${size};\n")
