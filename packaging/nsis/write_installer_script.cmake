# Fills in the installer script (NSIS.template.in) for a staged release folder, with the values CPack
# would give it, read from the build's CPackConfig.cmake: the names and the version come from the
# same place as for `cpack`, so the cross build's installer and a native build's agree. Run by
# scripts/pack-windows.sh, which packs a release folder it has signed and dated itself, where CPack
# would pack a fresh install of the build:
#
#   cmake -DCPACK_CONFIG=<build>/CPackConfig.cmake -DSTAGE=<folder> -DOUTPUT_DIR=<folder>
#         -DSCRIPT=<file.nsi> [-DSIGN_COMMAND=<program>] -P write_installer_script.cmake
#
# SIGN_COMMAND, when given, signs the uninstaller as makensis builds it (!uninstfinalize).
cmake_policy(VERSION 3.25)

foreach(input CPACK_CONFIG STAGE OUTPUT_DIR SCRIPT)
  if(NOT ${input})
    message(FATAL_ERROR "write_installer_script.cmake: ${input} is not given")
  endif()
endforeach()
include("${CPACK_CONFIG}")

set(CPACK_TEMPORARY_DIRECTORY "${STAGE}")
set(CPACK_TOPLEVEL_DIRECTORY "${OUTPUT_DIR}")
set(CPACK_OUTPUT_FILE_NAME "${CPACK_PACKAGE_FILE_NAME}.exe")
set(CPACK_NSIS_FULL_INSTALL [[File /r "${INST_DIR}\*.*"]])

# What the uninstaller removes, listed as CPack lists it: every file, then every folder, deepest
# first. Sorted, so that the script, and with it the installer, does not depend on the order the
# file system happens to list them in.
file(GLOB_RECURSE files RELATIVE "${STAGE}" LIST_DIRECTORIES false "${STAGE}/*")
file(GLOB_RECURSE folders RELATIVE "${STAGE}" LIST_DIRECTORIES true "${STAGE}/*")
list(REMOVE_ITEM folders ${files})
list(SORT files)
list(SORT folders ORDER DESCENDING)
set(CPACK_NSIS_DELETE_FILES "")
foreach(path IN LISTS files)
  string(REPLACE "/" "\\" path "${path}")
  string(APPEND CPACK_NSIS_DELETE_FILES "  Delete \"$INSTDIR\\${path}\"\n")
endforeach()
set(CPACK_NSIS_DELETE_DIRECTORIES "")
foreach(path IN LISTS folders)
  string(REPLACE "/" "\\" path "${path}")
  string(APPEND CPACK_NSIS_DELETE_DIRECTORIES "  RMDir \"$INSTDIR\\${path}\"\n")
endforeach()

set(CPACK_TORVANEX_NSIS_UNINSTFINALIZE "")
if(SIGN_COMMAND)
  # makensis runs it through the shell with the uninstaller's path for %1; a quote in the path
  # would end NSIS's string early.
  if(SIGN_COMMAND MATCHES "['\"]")
    message(FATAL_ERROR "write_installer_script.cmake: the signing command's path holds a quote: ${SIGN_COMMAND}")
  endif()
  set(CPACK_TORVANEX_NSIS_UNINSTFINALIZE "!uninstfinalize '\"${SIGN_COMMAND}\" \"%1\"' = 0")
endif()

list(GET CPACK_MODULE_PATH 0 template_dir)
configure_file("${template_dir}/NSIS.template.in" "${SCRIPT}" @ONLY)
