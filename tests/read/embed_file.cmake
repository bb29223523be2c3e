# Writes the bytes of INPUT as a C++ array named NAME into OUTPUT, so that a
# test holds its data itself, on every platform it runs on.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}" "#include <cstddef>\n#include <cstdint>\nextern const uint8_t ${NAME}[] = {\n${bytes}};\nextern const size_t ${NAME}Size = sizeof ${NAME};\n")
