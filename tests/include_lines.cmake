# Fails on an include line that does not name its room. A bare "proof.h" would still compile from
# beside proof.h (a quoted include looks in the including file's own folder first), so the build
# alone does not hold the convention there.
file(GLOB_RECURSE sources RELATIVE ${ROOT}
     ${ROOT}/flasher/*.h ${ROOT}/flasher/*.cpp ${ROOT}/devsim/*.h ${ROOT}/devsim/*.cpp
     ${ROOT}/engine/*.h ${ROOT}/engine/*.cpp ${ROOT}/device/*.h ${ROOT}/device/*.cpp
     ${ROOT}/window/*.h ${ROOT}/window/*.cpp ${ROOT}/updater/*.h ${ROOT}/updater/*.cpp
     ${ROOT}/demo/*.h ${ROOT}/demo/*.cpp ${ROOT}/tools/*.h ${ROOT}/tools/*.cpp
     ${ROOT}/bench/*.h ${ROOT}/bench/*.cpp ${ROOT}/tests/*.h ${ROOT}/tests/*.cpp)
set(bare "")
foreach(source IN LISTS sources)
  file(STRINGS ${ROOT}/${source} lines REGEX "^#include \"[^/\"]+\"")
  foreach(line IN LISTS lines)
    string(APPEND bare "\n  ${source}: ${line}")
  endforeach()
endforeach()
if(bare)
  message(FATAL_ERROR "include lines that do not name their room (write the path from the project's root):${bare}")
endif()
