# 32-bit big-endian PowerPC with Debian's cross toolchain: the target's byte
# order and pointer width together. Debian has no powerpc builds of mbed TLS
# or GoogleTest, so this toolchain serves the library-only compile check
# (APDESC_COMPILE_ONLY); the C and C++ runtimes come with the cross compiler.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR powerpc)
set(CMAKE_C_COMPILER powerpc-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER powerpc-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE powerpc-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-ppc -L /usr/powerpc-linux-gnu)
