# Packages through CPack: on Linux two Debian packages, veltra-spc-client (the
# operator client and its tools) and veltra-spc-relay (the relay service); on
# Windows one installer of the client (cmake/SpcWindowsDeploy.cmake).
# scripts/package builds the Debian packages.
set(CPACK_PACKAGE_NAME ${SPC_INSTALL_NAME})
set(CPACK_PACKAGE_VENDOR "Veltra")
set(CPACK_PACKAGE_CONTACT "Veltra SPC <spc@veltra.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Veltra SPC")
set(CPACK_STRIP_FILES ON)
# Values reach cpack as written (the installer's commands hold backslashes
# and quotes).
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_COMPONENTS_ALL client)
if(TARGET spc-relay)
  list(APPEND CPACK_COMPONENTS_ALL relay)
endif()

# --- Debian ------------------------------------------------------------------
set(CPACK_PACKAGING_INSTALL_PREFIX ${SPC_PACKAGE_PREFIX})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# Libraries the programs link come from dpkg-shlibdeps; what they load at run
# time (the Qt SQL drivers, the ODBC driver manager's tools, libcurl for the
# relay route, Qt's Korean texts, fonts) is named.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME ${SPC_INSTALL_NAME}-client)
set(CPACK_DEBIAN_CLIENT_DESCRIPTION
    "SPC measurement entry for production lines: operator client and tools
The operator client (spc-client) with which production-line operators enter
statistical process control measurements, typed or read from instruments,
with Gage R&R studies and operator account administration; spc-db creates
the tables of the embedded and PostgreSQL engines; console test programs of
the instrument drivers and a torque-meter simulator.")
set(CPACK_DEBIAN_CLIENT_PACKAGE_DEPENDS
    "libqt6sql6-odbc, libqt6sql6-sqlite, unixodbc, libcurl4, qt6-translations-l10n, fonts-noto-cjk, fontconfig")
set(CPACK_DEBIAN_CLIENT_PACKAGE_RECOMMENDS "fonts-nanum, fonts-noto-color-emoji, iputils-ping")
# The ODBC driver of the database: SQL Server's comes from its maker;
# psqlODBC (PostgreSQL) and FreeTDS are packaged.
set(CPACK_DEBIAN_CLIENT_PACKAGE_SUGGESTS "odbc-postgresql, tdsodbc")

set(CPACK_DEBIAN_RELAY_PACKAGE_NAME ${SPC_INSTALL_NAME}-relay)
set(CPACK_DEBIAN_RELAY_DESCRIPTION
    "SPC measurement entry for production lines: HTTPS relay service
The relay (spc-relay) carries out the client's data actions over HTTPS when
the database is out of the client's reach, and keeps the Gage R&R studies.
Runs as the systemd service spc-relay under its own account; configuration
in /etc/veltra-spc/relay.ini.")
set(CPACK_DEBIAN_RELAY_PACKAGE_DEPENDS "libqt6sql6-odbc, libqt6sql6-sqlite, unixodbc, adduser")
set(CPACK_DEBIAN_RELAY_PACKAGE_RECOMMENDS "systemd, openssl")
set(CPACK_DEBIAN_RELAY_PACKAGE_SUGGESTS "odbc-postgresql, tdsodbc")
set(CPACK_DEBIAN_RELAY_PACKAGE_CONTROL_EXTRA
    "${PROJECT_SOURCE_DIR}/packaging/linux/relay-scripts/postinst"
    "${PROJECT_SOURCE_DIR}/packaging/linux/relay-scripts/prerm"
    "${PROJECT_SOURCE_DIR}/packaging/linux/relay-scripts/postrm")
set(CPACK_DEBIAN_RELAY_PACKAGE_CONTROL_STRICT_PERMISSION ON)

if(WIN32)
  include(SpcWindowsDeploy)
  set(CPACK_GENERATOR NSIS)
else()
  set(CPACK_GENERATOR DEB)
endif()

include(CPack)
