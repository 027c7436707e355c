# 64-bit big-endian s390x with Debian's cross toolchain; the tests run under
# qemu-user, which CTest puts in front of every test program.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE s390x-linux-gnu)

# The C and C++ runtimes come with the cross compiler (/usr/s390x-linux-gnu);
# GoogleTest is the multiarch libgtest-dev:s390x. mbed TLS and zlib for s390x
# are unpacked by `./run setup` under build/sysroot/s390x, because their
# multiarch packages need a libc6:s390x of the host's exact libc6 version,
# which Debian does not always publish.
get_filename_component(APDESC_TARGET_ROOT "${CMAKE_CURRENT_LIST_DIR}/../build/sysroot/s390x" ABSOLUTE)
if(NOT EXISTS "${APDESC_TARGET_ROOT}/usr/include/mbedtls/sha1.h")
  message(FATAL_ERROR "s390x target libraries missing under ${APDESC_TARGET_ROOT}: run ./run setup")
endif()
list(APPEND CMAKE_FIND_ROOT_PATH "${APDESC_TARGET_ROOT}")
set(APDESC_TARGET_LIBRARY_PATH "${APDESC_TARGET_ROOT}/usr/lib/s390x-linux-gnu")
# Executables link against libapdesc, whose libmbedcrypto lies outside the
# linker's default directories.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-rpath-link,${APDESC_TARGET_LIBRARY_PATH}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,-rpath-link,${APDESC_TARGET_LIBRARY_PATH}")

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x -L /usr/s390x-linux-gnu)
