# Read by cpack before it packs (CPACK_PROJECT_CONFIG_FILE): the packages
# each Debian package needs, as dpkg-shlibdeps finds them. tessaloom depends
# on the packages of the libraries the program links and recommends those
# of the libraries only the modules link: the program loads a module when a
# script first uses its family, and without the module's library only that
# family's commands fail. tessaloom-window depends on tessaloom and on what
# it links. (CPack's own dpkg-shlibdeps run would make every library of the
# modules a dependency, add ldconfig scripts for the modules, and run one
# after the other what runs side by side here.)
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
include(${CPACK_TL_DEB_FILES})
find_program(TL_SHLIBDEPS dpkg-shlibdeps)
if(NOT TL_SHLIBDEPS)
  message(FATAL_ERROR "dpkg-shlibdeps (package dpkg-dev) is needed to make the Debian packages")
endif()
# It wants a debian/control where it runs.
file(MAKE_DIRECTORY ${TL_DEB_WORK}/debian)
file(TOUCH ${TL_DEB_WORK}/debian/control)

# One run per set of files, all at once; each writes its substitution
# variables to a file of its own.
set(sets program window)
set(files_program ${TL_DEB_PROGRAM})
set(files_window ${TL_DEB_WINDOW})
if(TL_DEB_MODULES)
  list(APPEND sets modules)
  set(files_modules ${TL_DEB_MODULES})
endif()
set(commands)
foreach(set IN LISTS sets)
  file(REMOVE ${TL_DEB_WORK}/${set}.substvars)
  list(APPEND commands COMMAND ${TL_SHLIBDEPS} --ignore-missing-info -T${TL_DEB_WORK}/${set}.substvars ${files_${set}})
endforeach()
execute_process(${commands} WORKING_DIRECTORY ${TL_DEB_WORK} RESULTS_VARIABLE statuses ERROR_VARIABLE errors)

# The packages of a set, as a list of "name (version)" entries.
function(tl_needs Set Result)
  set(substvars ${TL_DEB_WORK}/${Set}.substvars)
  if(EXISTS ${substvars})
    file(STRINGS ${substvars} line REGEX "^shlibs:Depends=")
  endif()
  if(NOT line MATCHES "^shlibs:Depends=(.*)$")
    message(FATAL_ERROR "dpkg-shlibdeps failed on ${files_${Set}} (${statuses}):\n${errors}")
  endif()
  string(REPLACE ", " ";" list "${CMAKE_MATCH_1}")
  set(${Result} "${list}" PARENT_SCOPE)
endfunction()

tl_needs(program depends)
# Libraries the program opens itself when first needed (ICU) are no link
# dpkg-shlibdeps sees: the package that holds each is a dependency too.
foreach(library IN LISTS TL_DEB_OPENED)
  execute_process(COMMAND dpkg-query -S "*/${library}" OUTPUT_VARIABLE owner RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0 OR NOT owner MATCHES "^([^:,]+)")
    message(FATAL_ERROR "no installed package holds ${library}, which the program opens")
  endif()
  list(APPEND depends "${CMAKE_MATCH_1}")
endforeach()
set(names)
foreach(entry IN LISTS depends)
  string(REGEX REPLACE " .*" "" name "${entry}")
  list(APPEND names ${name})
endforeach()
set(recommends)
if(TL_DEB_MODULES)
  tl_needs(modules modules)
  foreach(entry IN LISTS modules)
    string(REGEX REPLACE " .*" "" name "${entry}")
    list(FIND names "${name}" at)
    if(at EQUAL -1)
      list(APPEND recommends "${entry}")
    endif()
  endforeach()
endif()
list(APPEND recommends ${CPACK_TL_RECOMMENDS})
tl_needs(window window)
list(PREPEND window "tessaloom (= ${CPACK_PACKAGE_VERSION})")
list(JOIN depends ", " CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS)
list(JOIN recommends ", " CPACK_DEBIAN_PROGRAM_PACKAGE_RECOMMENDS)
list(JOIN window ", " CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS)
