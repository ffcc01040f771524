# Windows: the installation folder holds spc-client.exe and its tools, the Qt
# libraries and plugins (windeployqt), the compiler's run-time libraries, the
# other DLLs the programs link (libcurl), and config.ini and instruments.json
# beside spc-client.exe, where the configuration lookup expects them. The NSIS
# installer creates those two from the examples only when they are missing,
# so an upgrade keeps the plant's files, and warns when no SQL Server ODBC
# driver is installed.
#
# Written for MSVC with Qt 6 from the official Qt installer (CMakePresets.json,
# preset windows-msvc). It has not been run: no Windows machine exists where
# this was written (docs/installing.md).

find_program(SPC_WINDEPLOYQT windeployqt
  HINTS "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}" "${Qt6_DIR}/../../../bin" REQUIRED)

set(SPC_WINDOWS_PROGRAMS spc-client ${SPC_TOOL_PROGRAMS})

# DLLs of imported libraries the programs link (libcurl and its zlib from
# vcpkg; Qt's again, harmless).
foreach(program IN LISTS SPC_WINDOWS_PROGRAMS)
  install(FILES $<TARGET_RUNTIME_DLLS:${program}> DESTINATION . COMPONENT client OPTIONAL)
endforeach()

# libcurl is not linked: the client loads it on the relay route only
# (client/source/store/curl_library.cpp), so its DLL is installed by name.
# The DLLs it needs in turn (zlib from vcpkg) are to be checked on the first
# Windows build (docs/installing.md).
if(TARGET CURL::libcurl)
  install(FILES $<TARGET_FILE:CURL::libcurl> DESTINATION . COMPONENT client)
endif()

# Qt's libraries and plugins (platform, styles, SQL drivers qsqlodbc and
# qsqlite) beside the programs, and Qt's Korean texts in translations\
# (qt_ko.qm, where the client looks for them first: ui/qt_korean.h).
foreach(program IN LISTS SPC_WINDOWS_PROGRAMS)
  install(CODE "
    execute_process(
      COMMAND \"${SPC_WINDEPLOYQT}\" $<IF:$<CONFIG:Debug>,--debug,--release>
              --translations ko --no-compiler-runtime --no-system-d3d-compiler --no-opengl-sw
              \"\${CMAKE_INSTALL_PREFIX}/$<TARGET_FILE_NAME:${program}>\"
      RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR \"windeployqt failed on $<TARGET_FILE_NAME:${program}>\")
    endif()" COMPONENT client)
endforeach()

# msvcp140.dll, vcruntime140.dll and friends.
set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION .)
set(CMAKE_INSTALL_SYSTEM_RUNTIME_COMPONENT client)
include(InstallRequiredSystemLibraries)

# The NSIS installer's settings and the examples it turns into config.ini
# and instruments.json.
include(SpcNsis)
