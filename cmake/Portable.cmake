# The portable release build (KAVRI_PORTABLE, set by cmake/toolchain-*.cmake): one binary
# for every supported host, built against an old C library.
if(NOT KAVRI_PORTABLE)
  return()
endif()

# Every program of the build links g++-12's runtime statically: the hosts' libstdc++ may be
# older. Each also gets the definitions of lib/portable/libc_symbols.cc, and the thread and
# loader libraries that C libraries before 2.34 keep apart from libc.so.6.
string(APPEND CMAKE_EXE_LINKER_FLAGS " -static-libstdc++ -static-libgcc")
find_package(Threads REQUIRED)
function(kavri_portable_programs dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      if(NOT TARGET kavri_libc_symbols)
        message(FATAL_ERROR "lib/portable is not part of the build")
      endif()
      set_property(TARGET ${target} APPEND PROPERTY LINK_LIBRARIES
                   kavri_libc_symbols Threads::Threads ${CMAKE_DL_LIBS})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    kavri_portable_programs(${sub})
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL kavri_portable_programs ${CMAKE_SOURCE_DIR})
