# Writes a C++ source that holds a binary file as a byte array:
#   cmake -DINPUT=file.bin -DOUTPUT=file.cpp -DNAME=symbol -P embed.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" length)
math(EXPR size "${length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}"
  "// Generated from ${INPUT}; do not edit.\n"
  "#include <cstddef>\n#include <cstdint>\n\n"
  "extern const std::uint8_t ${NAME}[${size}];\n"
  "extern const std::size_t ${NAME}_size;\n"
  "const std::uint8_t ${NAME}[${size}] = {\n${bytes}\n};\n"
  "const std::size_t ${NAME}_size = ${size};\n")
