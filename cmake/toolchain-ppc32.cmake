# 32-bit big-endian PowerPC with Debian's cross toolchain: the target's byte
# order and pointer width together. The tests run under qemu-user, which CTest
# puts in front of every test program.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR powerpc)
set(CMAKE_C_COMPILER powerpc-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER powerpc-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE powerpc-linux-gnu)

# The C and C++ runtimes come with the cross compiler (/usr/powerpc-linux-gnu).
# Debian has no powerpc builds of mbed TLS, zlib or GoogleTest: `./run setup`
# builds them from source under build/sysroot/powerpc.
get_filename_component(APDESC_TARGET_ROOT "${CMAKE_CURRENT_LIST_DIR}/../build/sysroot/powerpc" ABSOLUTE)
if(EXISTS "${APDESC_TARGET_ROOT}/usr/include/mbedtls/sha1.h")
  list(APPEND CMAKE_FIND_ROOT_PATH "${APDESC_TARGET_ROOT}")
  set(APDESC_TARGET_LIBRARY_PATH "${APDESC_TARGET_ROOT}/usr/lib/powerpc-linux-gnu")
  # Executables link against libapdesc, whose libmbedcrypto lies outside the
  # linker's default directories.
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-rpath-link,${APDESC_TARGET_LIBRARY_PATH}")
  set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,-rpath-link,${APDESC_TARGET_LIBRARY_PATH}")
else()
  # Without them only the compile-only build (APDESC_COMPILE_ONLY=ON, with the
  # host's mbed TLS headers) is possible.
  get_property(apdesc_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
  if(NOT APDESC_COMPILE_ONLY AND NOT apdesc_in_try_compile)
    message(FATAL_ERROR "ppc32 target libraries missing under ${APDESC_TARGET_ROOT}: run ./run setup")
  endif()
endif()

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-ppc -L /usr/powerpc-linux-gnu)
