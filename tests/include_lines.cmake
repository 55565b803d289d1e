# Holds the include lines to what they promise. Each names its room: a bare "proof.h" would still
# compile from beside proof.h (a quoted include looks in the including file's own folder first), so
# the build alone does not hold the convention there. And the README's pictures of the rooms draw
# every arrow the include lines make between rooms, and no other.
file(GLOB_RECURSE sources RELATIVE ${ROOT}
     ${ROOT}/flasher/*.h ${ROOT}/flasher/*.cpp ${ROOT}/devsim/*.h ${ROOT}/devsim/*.cpp
     ${ROOT}/engine/*.h ${ROOT}/engine/*.cpp ${ROOT}/device/*.h ${ROOT}/device/*.cpp
     ${ROOT}/window/*.h ${ROOT}/window/*.cpp ${ROOT}/updater/*.h ${ROOT}/updater/*.cpp
     ${ROOT}/demo/*.h ${ROOT}/demo/*.cpp ${ROOT}/tools/*.h ${ROOT}/tools/*.cpp
     ${ROOT}/bench/*.h ${ROOT}/bench/*.cpp ${ROOT}/tests/*.h ${ROOT}/tests/*.cpp)

# A room is a folder at the top, or one of the flasher's folders.
function(room_of path out)
  string(REGEX MATCH "^flasher/[^/]+|^[^/]+" room "${path}")
  set(${out} "${room}" PARENT_SCOPE)
endfunction()

set(bare "")
set(in_code "")
foreach(source IN LISTS sources)
  room_of("${source}" from)
  file(STRINGS ${ROOT}/${source} lines REGEX "^#include \"[^\"]+\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" path "${line}")
    if(NOT path MATCHES "/")
      string(APPEND bare "\n  ${source}: ${line}")
      continue()
    endif()
    room_of("${path}" to)
    # The tests and the benches reach into whatever they measure; the pictures are of the program.
    if(NOT from STREQUAL to AND NOT from MATCHES "^(tests|bench)$")
      list(APPEND in_code "${from} -> ${to}")
    endif()
  endforeach()
endforeach()
if(bare)
  message(FATAL_ERROR "include lines that do not name their room (write the path from the project's root):${bare}")
endif()
list(REMOVE_DUPLICATES in_code)

# The pictures are fenced blocks of rows "ROOM ──► ROOM, ROOM", each after the line that names it.
# In the flasher's picture, rooms are named without "flasher/".
file(READ ${ROOT}/README.md readme)
set(drawn "")
foreach(picture IN ITEMS "The program's rooms and the arrows" "The flasher's rooms and the arrows")
  string(FIND "${readme}" "${picture}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "README.md has no picture after \"${picture}\"")
  endif()
  string(SUBSTRING "${readme}" ${at} -1 rest)
  string(REGEX MATCH "```\n[^`]*```" block "${rest}")
  set(prefix "")
  if(picture MATCHES "flasher")
    set(prefix "flasher/")
  endif()
  string(REPLACE "\n" ";" rows "${block}")
  foreach(row IN LISTS rows)
    if(NOT row MATCHES "^ *([a-z/]+) +──► +(.+)$")
      continue()
    endif()
    set(from "${prefix}${CMAKE_MATCH_1}")
    string(REGEX REPLACE "[ ,]+" ";" targets "${CMAKE_MATCH_2}")
    foreach(to IN LISTS targets)
      if(NOT to MATCHES "/")
        set(to "${prefix}${to}")
      endif()
      list(APPEND drawn "${from} -> ${to}")
    endforeach()
  endforeach()
endforeach()

set(undrawn "${in_code}")
list(REMOVE_ITEM undrawn ${drawn})
set(unmade "${drawn}")
list(REMOVE_ITEM unmade ${in_code})
if(undrawn OR unmade)
  list(JOIN undrawn "\n  " undrawn)
  list(JOIN unmade "\n  " unmade)
  message(FATAL_ERROR "README.md's pictures of the rooms do not match the include lines.\n"
                      "Arrows the includes make that are not drawn:\n  ${undrawn}\n"
                      "Arrows drawn that no include makes:\n  ${unmade}")
endif()
