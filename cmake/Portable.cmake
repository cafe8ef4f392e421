# The portable release build (KAVRI_PORTABLE, set by cmake/toolchain-*.cmake): one binary
# for every supported host, built against an old C library.

# kavri_portable_program(TARGET [LAZY]): what a program of a portable build links, called
# where the program is defined, after its own libraries, which so come first on its line
# (kavri_test and kavri_fuzz call it for theirs); nothing in other builds. Every program links g++-12's runtime statically, since the hosts' libstdc++
# may be older, and the definitions of lib/portable/libc_symbols.cc. LAZY: the program loads
# the thread and dlopen libraries itself when it needs them (see below); the others name them.
function(kavri_portable_program target)
  cmake_parse_arguments(A "LAZY" "" "" ${ARGN})
  set_property(TARGET ${target} PROPERTY KAVRI_PORTABLE_LINKED ON)
  if(NOT KAVRI_PORTABLE)
    return()
  endif()
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  set_property(TARGET ${target} APPEND PROPERTY LINK_LIBRARIES kavri_libc_symbols)
  if(A_LAZY)
    add_dependencies(${target} kavri_weak_runtime)
    # Searched before the compiler's own folder.
    target_link_options(${target} PRIVATE -L${CMAKE_BINARY_DIR}/weak-runtime)
  else()
    # Named even though every reference is weak; by name, since the checks of FindThreads
    # link against this machine's C library, not the root's.
    set_property(TARGET ${target} APPEND PROPERTY LINK_LIBRARIES
                 -Wl,--push-state,--no-as-needed -lpthread ${CMAKE_DL_LIBS} -Wl,--pop-state)
  endif()
endfunction()

# A program defined without the call would link the build machine's runtime into a portable
# build: every build stops at the configure instead, naming it.
function(kavri_check_portable_programs dir)
  if(KAVRI_PORTABLE AND NOT TARGET kavri_libc_symbols)
    message(FATAL_ERROR "lib/portable is not part of the build")
  endif()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(linked ${target} KAVRI_PORTABLE_LINKED)
    if(type STREQUAL "EXECUTABLE" AND NOT linked)
      message(FATAL_ERROR "${target} (${dir}): call kavri_portable_program where it is defined")
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    kavri_check_portable_programs(${sub})
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL kavri_check_portable_programs
               ${CMAKE_SOURCE_DIR})

if(NOT KAVRI_PORTABLE)
  return()
endif()

# The root's library folders belong to the toolchain, as --sysroot does: they hold for
# everything linked, the test's shared module too, not for one program's choice.
add_link_options(${KAVRI_ROOT_LINK_OPTIONS})
# The binary names no folder it was built in (assertions, __FILE__), so two checkouts in
# different places build the same bytes; the build folder is the more specific, so last.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
                    -ffile-prefix-map=${CMAKE_BINARY_DIR}/=)

# Imported targets of the root (GoogleTest) name the root's /usr/include; given again as
# -isystem it would come before the C++ library's own headers, whose #include_next then
# finds no C header. It is a folder the compiler searches anyway.
foreach(lang IN ITEMS C CXX)
  list(APPEND CMAKE_${lang}_IMPLICIT_INCLUDE_DIRECTORIES ${CMAKE_SYSROOT}/usr/include)
endforeach()

# kavri itself names no library but libc.so.6: C libraries before 2.34 keep threads and
# dlopen in libpthread.so.0 and libdl.so.2, and loading those on every start costs as much
# as the rest of the loader's work. Every file refers to their functions weakly
# (lib/portable/weak_refs.h), and so does a copy of libstdc++.a made here; the commands that
# need them load them (lib/portable/lazy.h). The other programs link them as usual.
target_compile_definitions(project_settings INTERFACE KAVRI_PORTABLE)
target_compile_options(project_settings INTERFACE
                       -include ${PROJECT_SOURCE_DIR}/lib/portable/weak_refs.h)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.a
                OUTPUT_VARIABLE kavri_libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
set(kavri_weak_runtime ${CMAKE_BINARY_DIR}/weak-runtime)
set(kavri_weak_symbols pthread_create pthread_join pthread_detach pthread_key_create
    pthread_key_delete pthread_getspecific pthread_setspecific)
list(TRANSFORM kavri_weak_symbols PREPEND --weaken-symbol= OUTPUT_VARIABLE kavri_weaken)
add_custom_command(OUTPUT ${kavri_weak_runtime}/libstdc++.a
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${kavri_weak_runtime}
                   COMMAND ${CMAKE_OBJCOPY} ${kavri_weaken} ${kavri_libstdcxx}
                           ${kavri_weak_runtime}/libstdc++.a
                   DEPENDS ${kavri_libstdcxx}
                   COMMENT "libstdc++.a with weak references to the thread functions")
add_custom_target(kavri_weak_runtime DEPENDS ${kavri_weak_runtime}/libstdc++.a)

