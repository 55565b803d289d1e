# Install-time step of a cross-built Windows release: copies into the release folder every DLL that
# its programs and plugins import, and that those DLLs import in turn, from the folders given.
# Import tables are read with mingw-w64's objdump. Windows matches DLL names without regard to
# case, and the folders here live on a file system that does not, so names are compared in lower
# case (which is also why file(GET_RUNTIME_DEPENDENCIES) cannot do this on Linux: it finds only the
# DLLs whose file names happen to be lower case). What none of the folders holds is left to Windows.
#
# Copies are stripped of symbols (Debian's mingw-w64 runtime carries them: libstdc++ is 23 MB
# with, 2 MB without).
#
# In: TORVANEX_RELEASE, TORVANEX_BINARIES (paths inside it), TORVANEX_DLL_DIRS, TORVANEX_OBJDUMP,
# TORVANEX_STRIP.

# Install scripts run under CMake's oldest policies; this one is written for today's.
cmake_policy(PUSH)
cmake_policy(VERSION 3.25)

set(available)
foreach(dir IN LISTS TORVANEX_DLL_DIRS)
  file(GLOB dlls "${dir}/*.dll")
  foreach(dll IN LISTS dlls)
    get_filename_component(name "${dll}" NAME)
    string(TOLOWER "${name}" key)
    if(NOT DEFINED "found_${key}")
      set("found_${key}" "${dll}")
    endif()
  endforeach()
endforeach()

set(queue ${TORVANEX_BINARIES})
set(copied)
while(queue)
  list(POP_FRONT queue binary)
  execute_process(COMMAND "${TORVANEX_OBJDUMP}" -p "${binary}" OUTPUT_VARIABLE table RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot read the import table of ${binary}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${table}")
  foreach(import IN LISTS imports)
    string(REGEX REPLACE "^DLL Name: " "" name "${import}")
    string(TOLOWER "${name}" key)
    if(DEFINED "found_${key}" AND NOT key IN_LIST copied)
      list(APPEND copied "${key}")
      file(INSTALL "${found_${key}}" DESTINATION "${TORVANEX_RELEASE}" FOLLOW_SYMLINK_CHAIN)
      get_filename_component(file_name "${found_${key}}" NAME)
      execute_process(COMMAND "${TORVANEX_STRIP}" --strip-unneeded "${TORVANEX_RELEASE}/${file_name}"
                      COMMAND_ERROR_IS_FATAL ANY)
      list(APPEND queue "${TORVANEX_RELEASE}/${file_name}")
    endif()
  endforeach()
endwhile()

cmake_policy(POP)
