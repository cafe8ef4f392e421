# Cross build for arm64 hosts with Debian's g++-12-aarch64-linux-gnu against an arm64 Debian
# root given as CMAKE_SYSROOT (scripts/sysroot --arch arm64 makes one):
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64.cmake \
#         -DCMAKE_SYSROOT=ROOT
# Programs built here run under qemu-user named explicitly (CMAKE_CROSSCOMPILING_EMULATOR),
# with the root's own libraries; no binfmt handler is involved.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc-12)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++-12)
if(NOT CMAKE_SYSROOT)
  message(FATAL_ERROR "toolchain-aarch64: give the arm64 root as -DCMAKE_SYSROOT=...")
endif()

# Debian's cross compiler brings its own, newer C library for arm64 (/usr/aarch64-linux-gnu)
# and searches it before the sysroot, headers and libraries alike; binaries built that way
# need the C library of the build machine. So the standard include path is given whole,
# with the root's headers in place of those, and the root's libraries and start files are
# searched first.
set(kavri_cross_prefix /usr/aarch64-linux-gnu)
set(kavri_gxx_include ${kavri_cross_prefix}/include/c++/12)
set(kavri_gcc_include /usr/lib/gcc-cross/aarch64-linux-gnu/12/include)
set(kavri_root_include ${CMAKE_SYSROOT}/usr/include/aarch64-linux-gnu ${CMAKE_SYSROOT}/usr/include)
set(CMAKE_C_FLAGS_INIT "-nostdinc")
set(CMAKE_CXX_FLAGS_INIT "-nostdinc")
set(CMAKE_C_STANDARD_INCLUDE_DIRECTORIES ${kavri_gcc_include} ${kavri_root_include})
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES
    ${kavri_gxx_include} ${kavri_gxx_include}/aarch64-linux-gnu ${kavri_gxx_include}/backward
    ${kavri_gcc_include} ${kavri_root_include})
set(kavri_root_libs
    "-B${CMAKE_SYSROOT}/usr/lib/aarch64-linux-gnu/ -L${CMAKE_SYSROOT}/usr/lib/aarch64-linux-gnu")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${kavri_root_libs}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${kavri_root_libs}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${kavri_root_libs}")

# Libraries and headers come from the root only; programs from the build machine.
set(CMAKE_FIND_ROOT_PATH ${CMAKE_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
