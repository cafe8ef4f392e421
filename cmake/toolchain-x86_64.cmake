# Portable x86_64 release: g++-12 against the C library of the Debian root in KAVRI_SYSROOT
# (scripts/package makes it with scripts/sysroot). See portable-toolchain.cmake.
set(KAVRI_TARGET_PROCESSOR x86_64)
set(KAVRI_TARGET_TRIPLE x86_64-linux-gnu)
set(KAVRI_TARGET_INTERPRETER /lib64/ld-linux-x86-64.so.2)
include(${CMAKE_CURRENT_LIST_DIR}/portable-toolchain.cmake)
