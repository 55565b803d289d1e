# Every header is included by its path from the project's root: "flasher/session/proof.h",
# "engine/update_job.h", "tests/support/field_flash.h". The line then says which room it reaches
# into. The root itself is on no include path, or every room would see every other: each room has a
# root of its own in the build folder holding only a link to the room's folder, and a target that
# owns the room hands that root on to the targets linking it. A header then resolves only where its
# room is linked, and the build holds the layers that the include lines name.
function(torvanex_room target room)
  cmake_parse_arguments(arg "PRIVATE;INTERFACE" "" "" ${ARGN})
  string(REPLACE "/" "." name "${room}")
  set(root "${CMAKE_BINARY_DIR}/rooms/${name}")
  if(NOT IS_SYMLINK "${root}/${room}")
    cmake_path(GET room PARENT_PATH parent)
    file(MAKE_DIRECTORY "${root}/${parent}")
    file(CREATE_LINK "${PROJECT_SOURCE_DIR}/${room}" "${root}/${room}" SYMBOLIC)
  endif()
  if(arg_PRIVATE)
    target_include_directories(${target} PRIVATE "${root}")
  elseif(arg_INTERFACE)
    target_include_directories(${target} INTERFACE "${root}")
  else()
    target_include_directories(${target} PUBLIC "${root}")
  endif()
endfunction()
