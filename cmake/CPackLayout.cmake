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

# Every time the packages hold is the commit's: rpmbuild (CPACK_RPM_SPEC_MORE_DEFINE) and
# dpkg-deb (Reproducible.cmake) read it from SOURCE_DATE_EPOCH, which a caller may set.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C ${CPACK_KAVRI_SOURCE_DIR} log -1 --format=%ct
                  OUTPUT_VARIABLE kavri_epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE kavri_git ERROR_QUIET)
  if(NOT kavri_git EQUAL 0 OR NOT kavri_epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "${CPACK_KAVRI_SOURCE_DIR} is no git checkout: set SOURCE_DATE_EPOCH "
                        "to the time of the sources, in seconds since 1970")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${kavri_epoch})
endif()
if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH '$ENV{SOURCE_DATE_EPOCH}' is no count of seconds")
endif()
