# Read by cpack once for each generator before it stages the files; the install step
# (completions/CMakeLists.txt) runs in the same process and reads the variable set here.
if(CPACK_GENERATOR STREQUAL "RPM")
  set(ENV{KAVRI_PACKAGE_FAMILY} rpm)
else()
  set(ENV{KAVRI_PACKAGE_FAMILY} deb)
endif()
