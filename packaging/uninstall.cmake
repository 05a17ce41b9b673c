# Removes what the last install put in place (build/install_manifest.txt),
# under $DESTDIR when set. Folders stay: they may have existed before.
set(manifest "${CMAKE_CURRENT_BINARY_DIR}/install_manifest.txt")
if(NOT EXISTS "${manifest}")
  message(FATAL_ERROR "Nothing to uninstall: ${manifest} is missing (run the install first).")
endif()
file(STRINGS "${manifest}" files)
foreach(f ${files})
  set(path "$ENV{DESTDIR}${f}")
  if(EXISTS "${path}" OR IS_SYMLINK "${path}")
    message(STATUS "Removing ${path}")
    file(REMOVE "${path}")
  endif()
endforeach()
