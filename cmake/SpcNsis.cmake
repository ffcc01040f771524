# The NSIS installer of the client on Windows (cmake/SpcWindowsDeploy.cmake
# installs its files). Kept apart so that tests/package can run CPack's NSIS
# generator with these very settings on Linux (makensis), which no Windows
# build is needed for.
get_filename_component(_spc_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

# The examples; the installer turns them into config.ini and
# instruments.json beside spc-client.exe when those are missing.
install(FILES "${_spc_root}/packaging/examples/config.ini"
        DESTINATION . RENAME config.ini.example COMPONENT client)
install(FILES "${_spc_root}/packaging/windows/instruments.json"
        DESTINATION . RENAME instruments.json.example COMPONENT client)

set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "SPC measurement entry for production lines")
set(CPACK_NSIS_PACKAGE_NAME "Veltra SPC 작업자 입력 ${PROJECT_VERSION}")
set(CPACK_NSIS_DISPLAY_NAME "Veltra SPC 작업자 입력 ${PROJECT_VERSION}")
set(CPACK_NSIS_MUI_ICON "${_spc_root}/images/ico.ico")
set(CPACK_NSIS_MUI_UNIICON "${_spc_root}/images/ico.ico")
# A 64-bit program: C:\Program Files, not the 32-bit Program Files (x86).
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_INSTALLED_ICON_NAME spc-client.exe)
set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
set(CPACK_PACKAGE_EXECUTABLES spc-client "Veltra SPC 작업자 입력")
# An upgrade first runs the old uninstaller, which removes only the files it
# installed: config.ini and instruments.json (created below) stay.
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)

# The installer's own commands.
file(READ "${_spc_root}/packaging/windows/preinstall.nsh" CPACK_NSIS_EXTRA_PREINSTALL_COMMANDS)
file(READ "${_spc_root}/packaging/windows/install.nsh" CPACK_NSIS_EXTRA_INSTALL_COMMANDS)
