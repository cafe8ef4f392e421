# Run by cpack before and after it makes each package (CPACK_PRE_BUILD_SCRIPTS and
# CPACK_POST_BUILD_SCRIPTS), so that one commit gives the same packages byte for byte.
# SOURCE_DATE_EPOCH is the commit's time (CPackLayout.cmake).
set(kavri_epoch $ENV{SOURCE_DATE_EPOCH})

function(kavri_run)
  execute_process(COMMAND ${ARGN} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

if(NOT CPACK_PACKAGE_FILES)
  # Staged: every file carries the commit's time, older and newer alike (rpmbuild only
  # clamps the newer ones, and a checkout's files are as old as the checkout).
  kavri_run(find ${CPACK_TEMPORARY_DIRECTORY} -exec touch -h -d @${kavri_epoch} {} +)
  return()
endif()

if(CPACK_GENERATOR STREQUAL "DEB")
  # cpack's own archiver stamps the archive members and their compression with the time of
  # packaging. dpkg-deb makes the same package with sorted members, root as owner, and the
  # archive's times from SOURCE_DATE_EPOCH.
  foreach(deb IN LISTS CPACK_PACKAGE_FILES)
    set(tree ${deb}.tree)
    file(REMOVE_RECURSE ${tree})
    kavri_run(dpkg-deb --raw-extract ${deb} ${tree})
    # The extraction's own folders follow the umask.
    kavri_run(find ${tree} -type d -exec chmod 0755 {} +)
    kavri_run(find ${tree} -exec touch -h -d @${kavri_epoch} {} +)
    file(REMOVE ${deb})
    kavri_run(dpkg-deb --root-owner-group -Zxz --build ${tree} ${deb} OUTPUT_QUIET)
    file(REMOVE_RECURSE ${tree})
  endforeach()
endif()
