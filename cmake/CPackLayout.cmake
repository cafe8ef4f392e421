# Read by cpack once for each generator before it stages the files; the install step
# (completions/CMakeLists.txt) runs in the same process and reads the variable set here.
if(CPACK_GENERATOR STREQUAL "RPM")
  set(ENV{KAVRI_PACKAGE_FAMILY} rpm)
else()
  set(ENV{KAVRI_PACKAGE_FAMILY} deb)
endif()

# A cross build's .deb needs the C library from the highest GLIBC_ version its binary
# names, which is what dpkg-shlibdeps would find for it on its own architecture.
if(CPACK_KAVRI_CROSS_BINARY AND CPACK_GENERATOR STREQUAL "DEB")
  execute_process(COMMAND readelf -W -V ${CPACK_KAVRI_CROSS_BINARY} OUTPUT_VARIABLE versions
                  COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "Name: GLIBC_[0-9.]+" names "${versions}")
  set(kavri_libc 0)
  foreach(name IN LISTS names)
    string(REPLACE "Name: GLIBC_" "" v "${name}")
    if(v VERSION_GREATER kavri_libc)
      set(kavri_libc ${v})
    endif()
  endforeach()
  if(kavri_libc VERSION_EQUAL 0)
    message(FATAL_ERROR "${CPACK_KAVRI_CROSS_BINARY} names no GLIBC_ version")
  endif()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${kavri_libc}), ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
endif()
