# Debian's hardening flags for the builds we ship: stack protector, _FORTIFY_SOURCE, format
# checks, and a read-only relocation table bound at start (-z relro -z now). They come from
# dpkg-buildflags, so that a package built here carries what Debian's own packages carry.
# Optimisation, debug information and path mapping stay with the build type and with ccache (a
# path mapping per tree would keep the work trees from sharing one cache). Sanitizer and fuzzer
# builds go without: _FORTIFY_SOURCE's checked functions hide accesses from the sanitizers.
option(REFLASHER_HARDENING "Build with Debian's hardening flags (dpkg-buildflags) in release builds" ON)

set(release_types Release RelWithDebInfo MinSizeRel)
if(REFLASHER_HARDENING AND CMAKE_BUILD_TYPE IN_LIST release_types AND NOT REFLASHER_SANITIZE
   AND NOT REFLASHER_TSAN AND NOT REFLASHER_FUZZ)
  find_program(REFLASHER_DPKG_BUILDFLAGS dpkg-buildflags)
  if(NOT REFLASHER_DPKG_BUILDFLAGS)
    message(FATAL_ERROR "dpkg-buildflags (Debian's dpkg-dev) is needed for the hardening flags; "
                        "install it or configure with -DREFLASHER_HARDENING=OFF")
  endif()
  set(hardening_flags)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                            "${REFLASHER_DPKG_BUILDFLAGS}" --get ${kind}
                    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^-g|^-O|prefix-map=")
    set(hardening_${kind} ${flags})
  endforeach()
  add_compile_options(${hardening_CPPFLAGS} ${hardening_CXXFLAGS})
  add_link_options(${hardening_LDFLAGS})
  list(JOIN hardening_CPPFLAGS " " shown_cpp)
  list(JOIN hardening_CXXFLAGS " " shown_cxx)
  list(JOIN hardening_LDFLAGS " " shown_ld)
  message(STATUS "Hardening: ${shown_cpp} ${shown_cxx} ${shown_ld}")
endif()
