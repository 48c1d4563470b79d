# How skyrelay installs as a Linux program (cmake --install) and packs as a Debian package
# (cpack -G DEB): the program, its manual page, docs, systemd unit and bash completion.
# Included at the end of the top-level CMakeLists.txt, after the skyrelay target exists.
include(GNUInstallDirs)

set(SKYRELAY_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING
    "Where the systemd unit goes, relative to the install prefix (or absolute)")
set(SKYRELAY_BASH_COMPLETION_DIR "${CMAKE_INSTALL_DATADIR}/bash-completion/completions" CACHE
    STRING "Where the bash completion goes, relative to the install prefix (or absolute)")

install(TARGETS skyrelay RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Install-time code that makes a file straight in its place under DIR (relative to the prefix, or
# absolute), as install(FILES) would: DESTDIR, the "Installing" line and the install manifest.
# MAKE is code that writes the file named by the variable _skyrelay_out. Nothing is written to the
# build tree, so installing needs only the program built.
function(skyrelay_install_generated dir name make)
  if(IS_ABSOLUTE "${dir}")
    set(full "${dir}")
  else()
    set(full "\${CMAKE_INSTALL_PREFIX}/${dir}")
  endif()
  install(CODE "
    set(_skyrelay_out \"\$ENV{DESTDIR}${full}/${name}\")
    message(STATUS \"Installing: \${_skyrelay_out}\")
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}${full}\")
    ${make}
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"${full}/${name}\")")
endfunction()

# The manual page, compressed as Debian ships them (-n: no name or time stamp, so the package is
# reproducible).
find_program(SKYRELAY_GZIP gzip)
if(SKYRELAY_GZIP)
  skyrelay_install_generated("${CMAKE_INSTALL_MANDIR}/man1" skyrelay.1.gz "
    execute_process(COMMAND \"${SKYRELAY_GZIP}\" -9nc \"${PROJECT_SOURCE_DIR}/docs/skyrelay.1\"
                    OUTPUT_FILE \"\${_skyrelay_out}\" RESULT_VARIABLE _skyrelay_result)
    if(NOT _skyrelay_result EQUAL 0)
      message(FATAL_ERROR \"gzip of the manual page failed: \${_skyrelay_result}\")
    endif()")
else()
  install(FILES docs/skyrelay.1 DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
endif()

# README.md keeps its links into docs/ working where it is installed.
install(FILES README.md DESTINATION "${CMAKE_INSTALL_DOCDIR}")
file(GLOB _skyrelay_docs CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/docs/*.md")
install(FILES ${_skyrelay_docs} DESTINATION "${CMAKE_INSTALL_DOCDIR}/docs")

# The unit names the program by its installed path, known only at install time: cpack installs
# with the package's prefix (/usr), cmake --install with CMAKE_INSTALL_PREFIX or --prefix.
if(IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
  set(_skyrelay_bindir "${CMAKE_INSTALL_BINDIR}")
else()
  set(_skyrelay_bindir "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}")
endif()
skyrelay_install_generated("${SKYRELAY_SYSTEMD_UNIT_DIR}" skyrelay.service "
  file(READ \"${PROJECT_SOURCE_DIR}/packaging/skyrelay.service\" _skyrelay_unit)
  string(REPLACE \"ExecStart=/usr/bin/skyrelay \" \"ExecStart=${_skyrelay_bindir}/skyrelay \"
         _skyrelay_unit \"\${_skyrelay_unit}\")
  file(WRITE \"\${_skyrelay_out}\" \"\${_skyrelay_unit}\")")

install(FILES packaging/skyrelay.bash-completion DESTINATION "${SKYRELAY_BASH_COMPLETION_DIR}"
        RENAME skyrelay)

# The Debian package. Depends comes from dpkg-shlibdeps over the installed program.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "skyrelay")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "skyrelay")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "lets a phone fly a flight simulator")
# One paragraph, wrapped for the control file.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "A phone connects to skyrelay over TCP, pairs with a hello token and"
  "sends short text lines: throttle, flaps, gear, lights, views, radio"
  "tuning and tilt control from its accelerometer. skyrelay turns them into"
  "simulator events and pushes the aircraft's identity and position back."
  "It flies a built-in simulator of a single-engine trainer, or FlightGear"
  "through its telnet property server. It runs in a terminal window,"
  "headless, or as a systemd service.")
set(SKYRELAY_PACKAGE_MAINTAINER "skyrelay developers <skyrelay@localhost>" CACHE STRING
    "The Debian package's Maintainer field: name <address>")
set(CPACK_PACKAGE_CONTACT "${SKYRELAY_PACKAGE_MAINTAINER}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "flightgear")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_SOURCE_GENERATOR "TGZ")
set(CPACK_SOURCE_IGNORE_FILES "/\\.git" "/build[^/]*/" "\\.log$" "\\.trace$")
include(CPack)

# The package test: packs this build tree into a temp dir and checks what it installs. A package
# of a sanitizer or fuzzer build would mean nothing.
if(SKYRELAY_TESTS AND NOT SKYRELAY_SANITIZE AND NOT SKYRELAY_FUZZ)
  add_test(NAME PackageTest.Deb
           COMMAND "${PROJECT_SOURCE_DIR}/tests/packaging/package_test.sh" "${CMAKE_BINARY_DIR}"
                   "${PROJECT_VERSION}" "${CMAKE_CPACK_COMMAND}" "${CMAKE_COMMAND}")
  set_tests_properties(PackageTest.Deb PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endif()
