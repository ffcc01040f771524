# Installation of the programs and their files.
#
# Linux (FHS): programs in bin, shared data in share/veltra-spc (fonts.conf,
# examples, table definitions), documents in share/doc/<package>; the
# configuration lives in /etc/veltra-spc (the client's config.ini and
# instruments.json, the relay's relay.ini) and is never installed: the
# examples are, and the administrator copies them. The programs find these
# folders from their own location (base/app_paths).
#
# Windows: everything in the installation folder, config.ini and
# instruments.json beside spc-client.exe, where the configuration lookup
# expects them (cmake/SpcWindowsDeploy.cmake).
#
# Two components: "client" (the operator client and its tools) and "relay"
# (the HTTPS relay service), one package each (cmake/SpcPackage.cmake).
include(GNUInstallDirs)

set(SPC_INSTALL_NAME veltra-spc)
# The prefix of the Linux packages; the systemd unit names its paths.
set(SPC_PACKAGE_PREFIX /usr)
target_compile_definitions(spc_base PRIVATE SPC_INSTALL_NAME="${SPC_INSTALL_NAME}")

if(WIN32)
  set(SPC_BIN_DIR .)
  set(SPC_DATA_DIR .)
  set(SPC_EXAMPLES_DIR examples)
  set(SPC_CLIENT_DOC_DIR docs)
  set(SPC_RELAY_DOC_DIR docs)
else()
  set(SPC_BIN_DIR ${CMAKE_INSTALL_BINDIR})
  set(SPC_DATA_DIR ${CMAKE_INSTALL_DATADIR}/${SPC_INSTALL_NAME})
  set(SPC_EXAMPLES_DIR ${SPC_DATA_DIR}/examples)
  set(SPC_CLIENT_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${SPC_INSTALL_NAME}-client)
  set(SPC_RELAY_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${SPC_INSTALL_NAME}-relay)
endif()

# Every program below client/tools is one of the client's tools, so a new
# tool is installed without a line here.
function(spc_executables_below dir out)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  set(found)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "EXECUTABLE")
      list(APPEND found ${t})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    spc_executables_below("${sub}" below)
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

spc_executables_below("${PROJECT_SOURCE_DIR}/client/tools" SPC_TOOL_PROGRAMS)

# --- client ------------------------------------------------------------------
install(TARGETS spc-client ${SPC_TOOL_PROGRAMS}
        RUNTIME DESTINATION ${SPC_BIN_DIR} COMPONENT client)
install(DIRECTORY db/ DESTINATION ${SPC_DATA_DIR}/db COMPONENT client
        FILES_MATCHING PATTERN "*.sql")
install(FILES README.md docs/instruments.md docs/installing.md
        DESTINATION ${SPC_CLIENT_DOC_DIR} COMPONENT client)
if(NOT WIN32)
  install(FILES client/source/ui/fonts.conf
          DESTINATION ${SPC_DATA_DIR} COMPONENT client)
  install(FILES packaging/examples/config.ini packaging/examples/instruments.json
          DESTINATION ${SPC_EXAMPLES_DIR} COMPONENT client)
endif()

# --- relay -------------------------------------------------------------------
if(TARGET spc-relay)
  install(TARGETS spc-relay RUNTIME DESTINATION ${SPC_BIN_DIR} COMPONENT relay)
  install(FILES relay/sql/sqlite.sql relay/sql/postgresql.sql
          DESTINATION ${SPC_DATA_DIR}/db/relay COMPONENT relay)
  install(FILES docs/relay.md docs/installing.md
          DESTINATION ${SPC_RELAY_DOC_DIR} COMPONENT relay)
  install(FILES packaging/examples/relay.ini
          DESTINATION ${SPC_EXAMPLES_DIR} COMPONENT relay)

  # The service: its unit names the packaged program and /etc/veltra-spc.
  set(SPC_RELAY_BIN ${SPC_PACKAGE_PREFIX}/${CMAKE_INSTALL_BINDIR}/spc-relay)
  set(SPC_RELAY_CONFIG /etc/${SPC_INSTALL_NAME}/relay.ini)
  set(SPC_RELAY_DOC ${SPC_PACKAGE_PREFIX}/${SPC_RELAY_DOC_DIR}/relay.md)
  set(SPC_RELAY_EXAMPLES ${SPC_PACKAGE_PREFIX}/${SPC_EXAMPLES_DIR})
  configure_file(packaging/linux/spc-relay.service.in
                 "${PROJECT_BINARY_DIR}/packaging/spc-relay.service" @ONLY)
  install(FILES "${PROJECT_BINARY_DIR}/packaging/spc-relay.service"
          DESTINATION lib/systemd/system COMPONENT relay)
  install(FILES packaging/linux/veltra-spc-relay.sysusers
          DESTINATION lib/sysusers.d RENAME veltra-spc-relay.conf COMPONENT relay)
endif()
