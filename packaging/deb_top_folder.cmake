# Run by CPack after it has made the Debian packages (CPACK_POST_BUILD_SCRIPTS).
# CPack lists every folder above the installation root in a package's data,
# so that the package claims the system's top folder (./opt/) as its own: dpkg
# then tries to remove /opt when the package goes, and warns that it is not
# empty. Each package is made again without that one entry; the folder's
# deeper parts (./opt/Quvera/ and below) stay the package's, and a preinst
# makes the top folder on a system that has none.
foreach(deb ${CPACK_PACKAGE_FILES})
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  get_filename_component(name "${deb}" NAME)
  set(work "${CPACK_TOPLEVEL_DIRECTORY}/top_folder/${name}")
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}")
  execute_process(COMMAND ar x "${deb}" WORKING_DIRECTORY "${work}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot unpack ${deb}")
  endif()
  file(GLOB data RELATIVE "${work}" "${work}/data.tar*")
  if(NOT data STREQUAL "data.tar.gz")
    message(FATAL_ERROR "${deb}: expected data.tar.gz, found ${data}")
  endif()
  string(REGEX MATCH "^/[^/]+" top "${CPACK_PACKAGING_INSTALL_PREFIX}")
  # The data is unpacked and packed again in the same order without that
  # entry, owned by root as CPack wrote it.
  set(failed 0)
  foreach(step
      "gzip -d data.tar.gz"
      "mkdir tree"
      "tar -xpf data.tar -C tree")
    separate_arguments(command UNIX_COMMAND "${step}")
    execute_process(COMMAND ${command} WORKING_DIRECTORY "${work}" RESULT_VARIABLE failed)
    if(failed)
      break()
    endif()
  endforeach()
  if(NOT failed)
    execute_process(COMMAND tar -tf data.tar WORKING_DIRECTORY "${work}" OUTPUT_VARIABLE members
                    RESULT_VARIABLE failed)
    string(REPLACE "\n" ";" members "${members}")
    list(REMOVE_ITEM members ".${top}/" "")
    list(JOIN members "\n" members)
    file(WRITE "${work}/members" "${members}\n")
  endif()
  if(NOT failed)
    execute_process(COMMAND tar -cf ../data.tar --no-recursion --owner=root:0 --group=root:0 --format=gnu
                            -T ../members
                    WORKING_DIRECTORY "${work}/tree" RESULT_VARIABLE failed)
  endif()
  if(NOT failed)
    execute_process(COMMAND gzip -n -9 data.tar WORKING_DIRECTORY "${work}" RESULT_VARIABLE failed)
  endif()
  if(NOT failed)
    file(REMOVE "${deb}")
    # The members in the order dpkg requires.
    execute_process(COMMAND ar rc "${deb}" debian-binary control.tar.gz data.tar.gz
                    WORKING_DIRECTORY "${work}" RESULT_VARIABLE failed)
  endif()
  if(failed)
    message(FATAL_ERROR "cannot make ${deb} without the entry .${top}/")
  endif()
  file(REMOVE_RECURSE "${work}")
endforeach()
