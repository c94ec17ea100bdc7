# What `cmake --install` puts in place, and the Debian package that CPack builds from it:
# the programs, the desktop entry with the release's icon, and the README.
include(GNUInstallDirs)

install(TARGETS reflasher-cli reflasher-sim RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
if(TARGET reflasher)
  install(TARGETS reflasher RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
  install(FILES "${PROJECT_SOURCE_DIR}/package/reflasher.desktop"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
  # The icon theme files icons by their size, which the release's PNG header gives (width and
  # height, 32 bits each, from byte 16).
  set(icon "${REFLASHER_RELEASE_DIR}/ICON/APPLICATION")
  file(READ "${icon}" header LIMIT 24 HEX)
  string(SUBSTRING "${header}" 0 16 signature)
  if(NOT signature STREQUAL "89504e470d0a1a0a")
    message(FATAL_ERROR "${icon} is not a PNG picture")
  endif()
  string(SUBSTRING "${header}" 32 8 width)
  string(SUBSTRING "${header}" 40 8 height)
  math(EXPR width "0x${width}")
  math(EXPR height "0x${height}")
  install(FILES "${icon}" RENAME reflasher.png
          DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${width}x${height}/apps")
endif()
install(FILES "${PROJECT_SOURCE_DIR}/README.md" DESTINATION "${CMAKE_INSTALL_DOCDIR}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME reflasher)
set(CPACK_PACKAGE_VENDOR "Vorna Electronics Ltd.")
set(CPACK_PACKAGE_CONTACT "Vorna Electronics Ltd.")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Firmware updater for units on a Dante network, with its simulator")
set(CPACK_PACKAGE_DESCRIPTION
    "reflasher finds the units of its model on a Dante network, shows their mode and versions, \
and programs the firmware release it carries into them through the local Dante ConMon service. \
The package holds the desktop program, the command-line front end reflasher-cli and the \
simulator reflasher-sim.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The dependencies are the Debian packages that hold the shared libraries the programs load.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
