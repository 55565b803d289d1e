# The release folder of a cross-built Windows updater. There is no windeployqt for a cross build, so
# the folder is laid out from what the build itself links: the programs, the two Qt plugins the
# updater loads at run time, and every DLL those import, found by reading their import tables in
# Qt's and the compiler's folders (copy_imported_dlls.cmake).
# What is found nowhere there is left to Windows; the release import check makes sure it is a
# Windows system DLL.

install(TARGETS torvanex-flash RUNTIME DESTINATION .)
# The platform plugin draws the window; the Windows style makes it look like a Windows program.
install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> DESTINATION platforms)
install(FILES $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin> DESTINATION styles)

set(torvanex_dll_dirs "$<TARGET_FILE_DIR:Qt6::Core>")
foreach(runtime libstdc++-6.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
                  OUTPUT_VARIABLE runtime_path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${runtime_path}")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know where ${runtime} is")
  endif()
  get_filename_component(runtime_dir "${runtime_path}" REALPATH)
  get_filename_component(runtime_dir "${runtime_dir}" DIRECTORY)
  list(APPEND torvanex_dll_dirs "${runtime_dir}")
endforeach()
find_program(TORVANEX_OBJDUMP NAMES x86_64-w64-mingw32-objdump REQUIRED)
find_program(TORVANEX_STRIP NAMES x86_64-w64-mingw32-strip REQUIRED)

install(CODE "
  set(TORVANEX_RELEASE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(TORVANEX_BINARIES
    \"\${TORVANEX_RELEASE}/torvanex-updater.exe\" \"\${TORVANEX_RELEASE}/torvanex-flash.exe\"
    \"\${TORVANEX_RELEASE}/platforms/$<TARGET_FILE_NAME:Qt6::QWindowsIntegrationPlugin>\"
    \"\${TORVANEX_RELEASE}/styles/$<TARGET_FILE_NAME:Qt6::QWindowsVistaStylePlugin>\")
  set(TORVANEX_DLL_DIRS \"$<JOIN:${torvanex_dll_dirs},\" \">\")
  set(TORVANEX_OBJDUMP \"${TORVANEX_OBJDUMP}\")
  set(TORVANEX_STRIP \"${TORVANEX_STRIP}\")
  include(\"${CMAKE_CURRENT_SOURCE_DIR}/copy_imported_dlls.cmake\")
")
