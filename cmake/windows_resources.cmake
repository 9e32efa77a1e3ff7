# The resources of TolvaClient.exe: the version that Explorer's Details and
# every other reader of VERSIONINFO show, and the application manifest.
enable_language(RC)

# Windows keeps a version as four 16-bit numbers, Windows Installer compares
# the first three: the version must be three of them.
if(NOT TOLVA_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "TOLVA_VERSION must be MAJOR.MINOR.BUILD for Windows: ${TOLVA_VERSION}")
endif()
set(TOLVA_VERSION_MAJOR ${CMAKE_MATCH_1})
set(TOLVA_VERSION_MINOR ${CMAKE_MATCH_2})
set(TOLVA_VERSION_BUILD ${CMAKE_MATCH_3})
foreach(part IN ITEMS TOLVA_VERSION_MAJOR TOLVA_VERSION_MINOR TOLVA_VERSION_BUILD)
  if(${part} GREATER 65535)
    message(FATAL_ERROR "TOLVA_VERSION has a number above 65535: ${TOLVA_VERSION}")
  endif()
endforeach()

configure_file(${CMAKE_CURRENT_LIST_DIR}/TolvaClient.rc.in ${CMAKE_BINARY_DIR}/TolvaClient.rc @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/TolvaClient.exe.manifest ${CMAKE_BINARY_DIR}/TolvaClient.exe.manifest COPYONLY)
target_sources(TolvaClient PRIVATE ${CMAKE_BINARY_DIR}/TolvaClient.rc)
# windres finds the manifest beside the script; a change of it builds the resources again.
set_source_files_properties(${CMAKE_BINARY_DIR}/TolvaClient.rc PROPERTIES
  OBJECT_DEPENDS ${CMAKE_BINARY_DIR}/TolvaClient.exe.manifest)
