# What every portable toolchain file shares; the per-architecture file sets
# KAVRI_TARGET_PROCESSOR (as uname -m says), KAVRI_TARGET_TRIPLE (Debian's multiarch name)
# and KAVRI_TARGET_INTERPRETER (the program interpreter the binary must name), then
# includes this.
#
# The compiler is this machine's g++-12 (or its cross compiler for another processor);
# the C library, its headers and every other library come from the Debian root
# KAVRI_SYSROOT, given on the command line or in the environment. libstdc++ and libgcc
# are g++-12's own, linked statically (see cmake/Portable.cmake).

if(NOT KAVRI_SYSROOT AND DEFINED ENV{KAVRI_SYSROOT})
  set(KAVRI_SYSROOT $ENV{KAVRI_SYSROOT})
endif()
if(NOT KAVRI_SYSROOT OR NOT EXISTS "${KAVRI_SYSROOT}/usr/include/stdio.h")
  message(FATAL_ERROR "KAVRI_SYSROOT must name a Debian root with libc6-dev "
                      "(scripts/package makes one with scripts/sysroot); it is '${KAVRI_SYSROOT}'")
endif()
# try_compile projects read this file again and must see the same values.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KAVRI_SYSROOT)

cmake_host_system_information(RESULT kavri_host_processor QUERY OS_PLATFORM)
if(NOT kavri_host_processor STREQUAL KAVRI_TARGET_PROCESSOR)
  set(CMAKE_SYSTEM_NAME Linux)
  set(CMAKE_SYSTEM_PROCESSOR ${KAVRI_TARGET_PROCESSOR})
  set(kavri_compiler_prefix ${KAVRI_TARGET_TRIPLE}-)
else()
  set(kavri_compiler_prefix "")
endif()
set(CMAKE_C_COMPILER ${kavri_compiler_prefix}gcc-12)
set(CMAKE_CXX_COMPILER ${kavri_compiler_prefix}g++-12)
set(CMAKE_LIBRARY_ARCHITECTURE ${KAVRI_TARGET_TRIPLE})

set(CMAKE_SYSROOT ${KAVRI_SYSROOT})
# Debian's g++ searches its own multiarch folder (/usr/lib/gcc/TRIPLE/12/../../../TRIPLE)
# before the sysroot, which would take this machine's C library and start files; the root's
# folders are named first. As link options of every target (cmake/Portable.cmake) rather
# than cached flags, they follow KAVRI_SYSROOT when it changes.
set(KAVRI_ROOT_LINK_OPTIONS -B${KAVRI_SYSROOT}/usr/lib/${KAVRI_TARGET_TRIPLE})
foreach(dir IN ITEMS usr/lib/${KAVRI_TARGET_TRIPLE} lib/${KAVRI_TARGET_TRIPLE})
  list(APPEND KAVRI_ROOT_LINK_OPTIONS -L${KAVRI_SYSROOT}/${dir}
       -Wl,-rpath-link,${KAVRI_SYSROOT}/${dir})
endforeach()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(KAVRI_PORTABLE ON CACHE BOOL "Portable release build against an old C library" FORCE)
set(KAVRI_PORTABLE_INTERPRETER ${KAVRI_TARGET_INTERPRETER} CACHE STRING
    "Program interpreter the portable binary names" FORCE)
