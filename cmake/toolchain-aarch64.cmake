# Portable aarch64 release: Debian's cross compiler g++-12-aarch64-linux-gnu against the C
# library of the arm64 Debian root in KAVRI_SYSROOT (scripts/package --arch aarch64 makes it
# with scripts/sysroot). See portable-toolchain.cmake. Its programs run here under qemu-user
# named explicitly (cmake/Emulator.cmake).
set(KAVRI_TARGET_PROCESSOR aarch64)
set(KAVRI_TARGET_TRIPLE aarch64-linux-gnu)
set(KAVRI_TARGET_INTERPRETER /lib/ld-linux-aarch64.so.1)
include(${CMAKE_CURRENT_LIST_DIR}/portable-toolchain.cmake)

# The cross compiler also brings a C library of its own, newer than the root's, in
# /usr/aarch64-linux-gnu, and searches its headers before the sysroot's: compiled against
# them, code would call what the root's C library lacks. So the standard include path is
# given whole, with the root's headers in their place (the libraries are the root's already,
# see portable-toolchain.cmake).
set(kavri_gxx_include /usr/${KAVRI_TARGET_TRIPLE}/include/c++/12)
set(kavri_gcc_include /usr/lib/gcc-cross/${KAVRI_TARGET_TRIPLE}/12/include)
set(kavri_root_include ${KAVRI_SYSROOT}/usr/include/${KAVRI_TARGET_TRIPLE}
    ${KAVRI_SYSROOT}/usr/include)
set(CMAKE_C_FLAGS_INIT "-nostdinc")
set(CMAKE_CXX_FLAGS_INIT "-nostdinc")
set(CMAKE_C_STANDARD_INCLUDE_DIRECTORIES ${kavri_gcc_include} ${kavri_root_include})
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES
    ${kavri_gxx_include} ${kavri_gxx_include}/${KAVRI_TARGET_TRIPLE}
    ${kavri_gxx_include}/backward ${kavri_gcc_include} ${kavri_root_include})
