# Installing configuration files so that a user's edits survive.
#
#   kelvara_install_config(FILE DESTINATION DIR [RENAME NAME])
#
# installs FILE as SYSCONFDIR/DIR/NAME (DIR relative to the configuration
# folder: /etc with the prefix /usr, else PREFIX/etc), and the same bytes as
# the shipped default under DATADIR/kelvara/etc/DIR/NAME. On a later install,
# a file still equal to the previous default is replaced; a file the user
# changed is kept, the new default goes beside it as NAME.new, and install
# says so. `make uninstall` (the uninstall target) removes what install put,
# and a configuration file only while it equals its shipped default.
include_guard(GLOBAL)
include(GNUInstallDirs)

# The configuration folder of this prefix (GNUInstallDirs makes it /etc for
# /usr), and the defaults' folder.
set(KELVARA_SYSCONFDIR ${CMAKE_INSTALL_FULL_SYSCONFDIR})
set(KELVARA_CONFIG_DEFAULTS_DIR ${CMAKE_INSTALL_FULL_DATADIR}/kelvara/etc)
set(KELVARA_INSTALL_CONFIG_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/install_config.cmake)

function(kelvara_install_config file)
  cmake_parse_arguments(C "" "DESTINATION;RENAME" "" ${ARGN})
  if(NOT C_DESTINATION OR C_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kelvara_install_config(${file}): DESTINATION DIR [RENAME NAME] expected")
  endif()
  get_filename_component(source "${file}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(C_RENAME)
    set(name ${C_RENAME})
  else()
    get_filename_component(name "${file}" NAME)
  endif()
  set(relative "${C_DESTINATION}/${name}")
  install(CODE "
    set(KELVARA_CONFIG_SOURCE \"${source}\")
    set(KELVARA_CONFIG_TARGET \"${KELVARA_SYSCONFDIR}/${relative}\")
    set(KELVARA_CONFIG_DEFAULT \"${KELVARA_CONFIG_DEFAULTS_DIR}/${relative}\")
    include(\"${KELVARA_INSTALL_CONFIG_SCRIPT}\")")
endfunction()

# The uninstall target: every file of the last install's manifest, kept
# configuration aside.
function(kelvara_add_uninstall_target)
  add_custom_target(uninstall
    COMMAND ${CMAKE_COMMAND}
      -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
      -DSYSCONFDIR=${KELVARA_SYSCONFDIR}
      -DDEFAULTS_DIR=${KELVARA_CONFIG_DEFAULTS_DIR}
      -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/uninstall.cmake
    COMMENT "Removing what make install put"
    VERBATIM)
endfunction()
