# Run by `cmake --install` for one configuration file (see KelvaraInstall.cmake),
# with KELVARA_CONFIG_SOURCE, _TARGET and _DEFAULT set; honours DESTDIR.
cmake_policy(VERSION 3.20)
set(target "$ENV{DESTDIR}${KELVARA_CONFIG_TARGET}")
set(default "$ENV{DESTDIR}${KELVARA_CONFIG_DEFAULT}")

# Copies from to the path to (file(INSTALL) puts DESTDIR in front), listed in
# the install manifest like any file.
macro(kelvara_put from to)
  get_filename_component(put_dir "${to}" DIRECTORY)
  get_filename_component(put_name "${to}" NAME)
  file(INSTALL DESTINATION "${put_dir}" TYPE FILE FILES "${from}" RENAME "${put_name}")
endmacro()

# A file the user never changed is the default a previous install put there.
set(edited FALSE)
if(EXISTS "${target}")
  file(SHA256 "${target}" current)
  file(SHA256 "${KELVARA_CONFIG_SOURCE}" shipped)
  set(previous "")
  if(EXISTS "${default}")
    file(SHA256 "${default}" previous)
  endif()
  if(NOT current STREQUAL shipped AND NOT current STREQUAL previous)
    set(edited TRUE)
  endif()
endif()

if(edited)
  kelvara_put("${KELVARA_CONFIG_SOURCE}" "${KELVARA_CONFIG_TARGET}.new")
  # Still install's own: uninstall weighs it (and keeps it, while changed).
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${KELVARA_CONFIG_TARGET}")
  message(NOTICE "kelvara: kept your changed ${target}; the new default is beside it: ${target}.new")
else()
  kelvara_put("${KELVARA_CONFIG_SOURCE}" "${KELVARA_CONFIG_TARGET}")
  # An older default left beside it no longer means anything.
  file(REMOVE "${target}.new")
endif()
kelvara_put("${KELVARA_CONFIG_SOURCE}" "${KELVARA_CONFIG_DEFAULT}")
