# What `cmake --install` puts in place, and the three Debian packages that CPack builds from it:
#   reflasher      the desktop program (Qt), its desktop entry, icons and AppStream metadata;
#   reflasher-cli  the command line, without Qt, for headless hosts and production lines;
#   reflasher-sim  the simulator, a test tool that keeps off the real services' ports.
# Each package carries its manual page, the copyright and the changelog from packaging/.
include(GNUInstallDirs)
set(packaging "${PROJECT_SOURCE_DIR}/packaging")
set(generated "${CMAKE_BINARY_DIR}/packaging")
# The user's manual goes with the programs that it describes.
set(user_manual "${PROJECT_SOURCE_DIR}/docs/manual.md")
set(maintainer "Vorna Electronics Ltd. <support@vorna-electronics.example>")

# The changelog's newest entry names the version this tree builds, and its date stamps the
# manual pages, so that two builds of one tree make the same pages.
file(STRINGS "${packaging}/changelog" changelog_lines)
list(GET changelog_lines 0 newest)
if(NOT newest MATCHES "^reflasher \\(([^)]+)\\) ")
  message(FATAL_ERROR "packaging/changelog does not start with an entry: ${newest}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changelog's newest entry is ${CMAKE_MATCH_1}, the project "
                      "${PROJECT_VERSION}: add an entry for the new version")
endif()
list(FILTER changelog_lines INCLUDE REGEX "^ -- ")
list(GET changelog_lines 0 trailer)
string(REGEX REPLACE "^ -- .*>  " "" changelog_date "${trailer}")
execute_process(COMMAND date -u -d "${changelog_date}" +%s OUTPUT_VARIABLE source_date_epoch
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND date -u -d "@${source_date_epoch}" "+%B %Y" OUTPUT_VARIABLE REFLASHER_DATE
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

foreach(tool help2man gzip)
  find_program(REFLASHER_${tool} ${tool})
  if(NOT REFLASHER_${tool})
    message(FATAL_ERROR "${tool} is needed for the manual pages: run scripts/install-deps.sh")
  endif()
endforeach()

# Compressed as Debian wants them: gzip -9 without a name or time stamp.
add_custom_command(OUTPUT "${generated}/changelog.gz"
                   COMMAND "${REFLASHER_gzip}" -9nc "${packaging}/changelog" > "${generated}/changelog.gz"
                   DEPENDS "${packaging}/changelog")
set(packaging_outputs "${generated}/changelog.gz")

# A program's manual page from its own --help (help2man), so that the two cannot drift apart;
# the .h2m file beside it adds the sections help does not hold (files, environment, see also).
function(reflasher_man_page program summary)
  set(page "${generated}/${program}.1")
  add_custom_command(
    OUTPUT "${page}.gz"
    COMMAND "${CMAKE_COMMAND}" -E env SOURCE_DATE_EPOCH=${source_date_epoch}
            "${REFLASHER_help2man}" --no-info
            "--version-string=${PROJECT_VERSION}" "--name=${summary}"
            "--include=${packaging}/${program}.h2m" "--output=${page}" "$<TARGET_FILE:${program}>"
    COMMAND "${REFLASHER_gzip}" -9nf "${page}"
    DEPENDS ${program} "${packaging}/${program}.h2m"
    VERBATIM)
  set(packaging_outputs ${packaging_outputs} "${page}.gz" PARENT_SCOPE)
endfunction()

reflasher_man_page(reflasher-cli "firmware updater for TKM-1 units on a Dante network")
reflasher_man_page(reflasher-sim "simulator of TKM-1 units and the local Dante services")

# Per package: the program, its manual page, copyright and changelog. A stripped program also
# loses the compiler's version notes (.comment), as Debian's own packages do.
function(reflasher_package_files component package)
  install(TARGETS ${package} RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT ${component})
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${package}\"
                  COMMAND_ERROR_IS_FATAL ANY)
endif()" COMPONENT ${component})
  install(FILES "${packaging}/copyright" "${generated}/changelog.gz"
          DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}" COMPONENT ${component})
  install(FILES "${generated}/${package}.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1"
          COMPONENT ${component})
endfunction()

reflasher_package_files(cli reflasher-cli)
install(FILES "${user_manual}"
        DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/reflasher-cli" COMPONENT cli)
install(FILES "${packaging}/reflasher-cli.bash-completion" RENAME reflasher-cli
        DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions" COMPONENT cli)

reflasher_package_files(sim reflasher-sim)

set(components cli sim)
if(TARGET reflasher)
  list(APPEND components window)
  # The window takes nothing from its command line, so its page is written by hand.
  configure_file("${packaging}/reflasher.1.in" "${generated}/reflasher.1" @ONLY)
  add_custom_command(OUTPUT "${generated}/reflasher.1.gz"
                     COMMAND "${REFLASHER_gzip}" -9nf "${generated}/reflasher.1"
                     DEPENDS "${packaging}/reflasher.1.in")
  list(APPEND packaging_outputs "${generated}/reflasher.1.gz")

  # The icon in the theme's sizes, rendered from the drawing the release's icon comes from.
  find_program(REFLASHER_rsvg_convert rsvg-convert)
  if(NOT REFLASHER_rsvg_convert)
    message(FATAL_ERROR "rsvg-convert (librsvg2-bin) is needed for the icons: run "
                        "scripts/install-deps.sh")
  endif()
  set(drawing "${PROJECT_SOURCE_DIR}/scripts/art/icon.svg")
  foreach(size 16 22 24 32 48 64 128 256)
    set(icon "${generated}/icons/${size}x${size}/reflasher.png")
    add_custom_command(OUTPUT "${icon}"
                       COMMAND "${CMAKE_COMMAND}" -E make_directory "${generated}/icons/${size}x${size}"
                       COMMAND "${REFLASHER_rsvg_convert}" -w ${size} -h ${size} "${drawing}" -o "${icon}"
                       DEPENDS "${drawing}")
    list(APPEND packaging_outputs "${icon}")
    install(FILES "${icon}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps"
            COMPONENT window)
  endforeach()
  install(FILES "${drawing}" RENAME reflasher.svg
          DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps" COMPONENT window)

  reflasher_package_files(window reflasher)
  install(FILES "${user_manual}"
          DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/reflasher" COMPONENT window)
  install(FILES "${packaging}/reflasher.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications"
          COMPONENT window)
  install(FILES "${packaging}/example.vorna_electronics.reflasher.metainfo.xml"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo" COMPONENT window)
endif()
file(MAKE_DIRECTORY "${generated}")
# Sanitizer and fuzzer builds are for tests only: they make the packages' files on demand.
if(REFLASHER_SANITIZE OR REFLASHER_TSAN OR REFLASHER_FUZZ)
  add_custom_target(reflasher-packaging DEPENDS ${packaging_outputs})
else()
  add_custom_target(reflasher-packaging ALL DEPENDS ${packaging_outputs})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${components})
set(CPACK_PACKAGE_NAME reflasher)
set(CPACK_PACKAGE_VENDOR "Vorna Electronics Ltd.")
set(CPACK_PACKAGE_CONTACT "${maintainer}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${maintainer}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies are the Debian packages that hold the shared libraries the programs load.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                                GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The first line of a description is its synopsis; the rest is wrapped for lintian (at most 80
# characters a line).
set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME reflasher)
set(CPACK_DEBIAN_WINDOW_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_WINDOW_PACKAGE_RECOMMENDS avahi-daemon)
# The site window runs this build's reflasher-cli for every unit and reads its JSON lines.
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS "reflasher-cli (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_WINDOW_DESCRIPTION "firmware updater for TKM-1 units on a Dante network
The desktop program of the firmware updater for the TKM-1, a networked audio
unit made by Vorna Electronics Ltd. It finds the units of its model on a Dante
network, shows whether a unit runs its bootloader or its application and which
versions it has, and programs the firmware release it carries into a unit
through the local Dante ConMon service, also in a domain managed by a Dante
Domain Manager.

Finding units needs avahi-daemon. The command line is in reflasher-cli, which
the site window runs for each unit.")

set(CPACK_DEBIAN_CLI_PACKAGE_NAME reflasher-cli)
set(CPACK_DEBIAN_CLI_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_CLI_PACKAGE_RECOMMENDS avahi-daemon)
set(CPACK_DEBIAN_CLI_DESCRIPTION "firmware updater for TKM-1 units on a Dante network (command line)
The command line of the firmware updater for the TKM-1, a networked audio unit
made by Vorna Electronics Ltd., for scripts and production lines: it queries
units, puts them into their bootloader and out again, and programs the firmware
release it carries into one unit, several at a time, or every unit of its model
found on the network, with JSON output and a history of what it did.

It needs no graphical toolkit. Finding units (discover, update --all) needs
avahi-daemon.")

set(CPACK_DEBIAN_SIM_PACKAGE_NAME reflasher-sim)
set(CPACK_DEBIAN_SIM_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_SIM_PACKAGE_SUGGESTS "avahi-daemon, reflasher-cli")
set(CPACK_DEBIAN_SIM_DESCRIPTION "simulator of TKM-1 units for testing the firmware updater
A test tool that plays the local Dante ConMon and manager services, TKM-1 units
behind them and a Dante Domain Manager, so that reflasher and reflasher-cli run
without hardware. It listens on ports of its own (18900 and 18850 on loopback)
unless told to take the real services' ports; announcing its units needs
avahi-daemon.")
include(CPack)
