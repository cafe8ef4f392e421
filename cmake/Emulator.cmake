# Programs of a cross build run under qemu-user, named explicitly for each run through
# CMAKE_CROSSCOMPILING_EMULATOR (tests, test discovery, build steps); no binfmt handler.
#
# Given the whole root as its library prefix, qemu-user would also show the root's /etc
# (accounts, release files, CA store) to the program in place of the machine's, since it
# looks every absolute path up there first. So its prefix is a view of the root that holds
# only the loader, the libraries and the locales: KAVRI_EMULATOR_PREFIX, in the build tree.
# scripts/package passes KAVRI_QEMU from scripts/qemu-user; otherwise one on PATH serves.
set(kavri_qemu_names qemu-${CMAKE_SYSTEM_PROCESSOR}-static qemu-${CMAKE_SYSTEM_PROCESSOR})
find_program(KAVRI_QEMU NAMES ${kavri_qemu_names} NO_CMAKE_FIND_ROOT_PATH)
if(NOT KAVRI_QEMU)
  message(WARNING "${kavri_qemu_names} not found (scripts/qemu-user): tests cannot run")
  return()
endif()

set(KAVRI_EMULATOR_PREFIX ${CMAKE_BINARY_DIR}/emulator-root)
file(REMOVE_RECURSE ${KAVRI_EMULATOR_PREFIX})
foreach(dir IN ITEMS lib usr/lib)
  if(IS_SYMLINK ${CMAKE_SYSROOT}/${dir})
    # A merged /usr: /lib leads to usr/lib.
    file(READ_SYMLINK ${CMAKE_SYSROOT}/${dir} target)
    get_filename_component(parent ${KAVRI_EMULATOR_PREFIX}/${dir} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${target} ${KAVRI_EMULATOR_PREFIX}/${dir} SYMBOLIC)
    continue()
  endif()
  file(MAKE_DIRECTORY ${KAVRI_EMULATOR_PREFIX}/${dir})
  file(GLOB entries LIST_DIRECTORIES true ${CMAKE_SYSROOT}/${dir}/${CMAKE_LIBRARY_ARCHITECTURE}
       ${CMAKE_SYSROOT}/${dir}/ld-linux-*.so.* ${CMAKE_SYSROOT}/${dir}/locale)
  foreach(entry IN LISTS entries)
    get_filename_component(name ${entry} NAME)
    file(CREATE_LINK ${entry} ${KAVRI_EMULATOR_PREFIX}/${dir}/${name} SYMBOLIC)
  endforeach()
endforeach()

# The emulator as one program, build-tree/emulator PROGRAM [ARG...], for CMake and for the
# black-box suite alike (KVRTEST_EMULATOR). The options it gives qemu-user are the scripts'
# (scripts/lib/common.sh), so that this build and the roots of scripts/ run programs alike.
set(KAVRI_EMULATOR ${CMAKE_BINARY_DIR}/emulator)
execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../scripts/lib/write-emulator ${KAVRI_QEMU}
                        ${KAVRI_EMULATOR_PREFIX} ${KAVRI_EMULATOR} COMMAND_ERROR_IS_FATAL ANY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KAVRI_EMULATOR})
