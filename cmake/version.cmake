# One version number for every deliverable: their version resources say it,
# and the event log reads it back from the resource of the binary that
# writes a line. Windows Installer compares the first three fields, so an
# upgrade raises at least the third.
set(VM_VERSION "1.0.1" CACHE STRING "Product and file version of the deliverables (major.minor.patch)")
if(NOT VM_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "VM_VERSION must be major.minor.patch, not '${VM_VERSION}'")
endif()

function(vm_version_fields version out_major out_minor out_patch)
  string(REGEX MATCH "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$" ignored "${version}")
  set(${out_major} ${CMAKE_MATCH_1} PARENT_SCOPE)
  set(${out_minor} ${CMAKE_MATCH_2} PARENT_SCOPE)
  set(${out_patch} ${CMAKE_MATCH_3} PARENT_SCOPE)
endfunction()

# The version programs without a version resource of their own (test
# programs) write into the event log.
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_version.h.in
               ${CMAKE_BINARY_DIR}/generated/build_version.h @ONLY)

# vm_version_resource(TARGET DESCRIPTION FILE_NAME [VERSION v]): gives a
# binary its VERSIONINFO (company, product, file and product version, what
# Explorer shows under Properties -> Details).
function(vm_version_resource target description file_name)
  cmake_parse_arguments(V "" "VERSION" "" ${ARGN})
  if(NOT V_VERSION)
    set(V_VERSION ${VM_VERSION})
  endif()
  vm_version_fields(${V_VERSION} VM_V_MAJOR VM_V_MINOR VM_V_PATCH)
  set(VM_V_TEXT ${V_VERSION})
  set(VM_V_DESCRIPTION ${description})
  set(VM_V_FILE_NAME ${file_name})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    set(VM_V_FILE_TYPE VFT_DLL)
  else()
    set(VM_V_FILE_TYPE VFT_APP)
  endif()
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()

# The installer's upgrade test needs a later build of the same code. Its
# binaries are the same objects linked again with the next version's
# resources (the event log reads its version from there), into
# build/upgrade/bin, so that test costs five links, not a second build.
vm_version_fields(${VM_VERSION} major minor patch)
math(EXPR next_patch "${patch} + 1")
set(VM_UPGRADE_VERSION "${major}.${minor}.${next_patch}")

# vm_deliverable(TARGET DESCRIPTION): the version resource of a deliverable
# and its twin of the next version.
function(vm_deliverable target description)
  get_target_property(type ${target} TYPE)
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  if(type STREQUAL "SHARED_LIBRARY")
    set(file_name ${name}.dll)
  else()
    set(file_name ${name}.exe)
  endif()
  get_target_property(sources ${target} SOURCES)
  vm_version_resource(${target} "${description}" ${file_name})

  set(twin ${target}_upgrade)
  if(type STREQUAL "SHARED_LIBRARY")
    add_library(${twin} SHARED ${sources})
  else()
    add_executable(${twin} ${sources})
  endif()
  foreach(property LINK_LIBRARIES LINK_OPTIONS INCLUDE_DIRECTORIES COMPILE_DEFINITIONS
                   COMPILE_OPTIONS WIN32_EXECUTABLE)
    get_target_property(value ${target} ${property})
    if(value)
      set_property(TARGET ${twin} PROPERTY ${property} "${value}")
    endif()
  endforeach()
  if(type STREQUAL "SHARED_LIBRARY")
    set_target_properties(${twin} PROPERTIES PREFIX "")  # as the deliverable: vfoemb64.dll
  endif()
  set_target_properties(${twin} PROPERTIES OUTPUT_NAME ${name}
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/upgrade/bin
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/upgrade/bin
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/upgrade/lib)
  vm_version_resource(${twin} "${description}" ${file_name} VERSION ${VM_UPGRADE_VERSION})
endfunction()
