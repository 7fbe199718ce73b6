# The release: the Windows version resource and manifest in quillfern.exe, the
# install rules, and the package that cpack makes of them (a Debian package on
# Linux, a zip on Windows). scripts/package builds both.

# The program names itself and its author in src/Quillfern.cpp; the resource
# and the packages take the same names from there. (Read when the build is
# configured, as scripts/package does each time.)
file(STRINGS src/Quillfern.cpp QUILLFERN_NAME_LINES REGEX "^const std::string (PROGRAMNAME|AUTHOR) = \"[^\"]+\";$")
foreach(line IN LISTS QUILLFERN_NAME_LINES)
  string(REGEX MATCH "^const std::string ([A-Z]+) = \"([^\"]+)\";$" matched "${line}")
  set(QUILLFERN_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
endforeach()
if(NOT QUILLFERN_PROGRAMNAME OR NOT QUILLFERN_AUTHOR)
  message(FATAL_ERROR "src/Quillfern.cpp defines no PROGRAMNAME or AUTHOR as 'const std::string NAME = \"...\";'")
endif()
set(QUILLFERN_SUMMARY "resolve a host, read its HTTPS record and look up who holds its network")
# The Debian package's revision and maintainer (its control file and its
# changelog.Debian).
set(QUILLFERN_DEBIAN_REVISION 1)
set(QUILLFERN_MAINTAINER "${QUILLFERN_AUTHOR} <brask@quillfern.invalid>")

if(WIN32)
  # windres, the MinGW toolchain's resource compiler.
  enable_language(RC)
  set(QUILLFERN_MANIFEST ${CMAKE_CURRENT_SOURCE_DIR}/packaging/windows/quillfern.manifest)
  # A version resource counts in four numbers.
  foreach(part MAJOR MINOR PATCH TWEAK)
    set(QUILLFERN_VERSION_${part} 0)
    if(PROJECT_VERSION_${part})
      set(QUILLFERN_VERSION_${part} ${PROJECT_VERSION_${part}})
    endif()
  endforeach()
  configure_file(packaging/windows/quillfern.rc.in quillfern.rc @ONLY)
  target_sources(quillfern PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/quillfern.rc)
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/quillfern.rc PROPERTIES OBJECT_DEPENDS ${QUILLFERN_MANIFEST})

  # The zip holds the program, the README and the list of changes, these two
  # with Windows line ends, so that every editor shows their lines.
  install(TARGETS quillfern RUNTIME DESTINATION .)
  # Installs a text file as `name` in `destination`, with Windows line ends.
  function(quillfern_install_text source name destination)
    file(READ ${source} content)
    string(REPLACE "\n" "\r\n" content "${content}")
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${destination}/${name} "${content}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${destination}/${name} DESTINATION ${destination})
  endfunction()
  foreach(text README CHANGELOG)
    quillfern_install_text(${CMAKE_CURRENT_SOURCE_DIR}/${text}.md ${text}.txt .)
  endforeach()
  # The JSON Schema of the --json document, beside the program.
  install(FILES man/quillfern.schema.json DESTINATION .)
  # quillfern.exe holds libidn2, which is LGPLv3+ or GPLv2+: its notice of
  # what is under which license, those licenses, the GPL version 3 that the
  # LGPL version 3 adds to, and the Unicode data license of its tables, as
  # scripts/build-libidn2-mingw installed them beside the library; in
  # licenses/libidn2/, with Windows line ends too.
  cmake_path(GET IDN2_LIBRARY PARENT_PATH idn2_lib_dir)
  cmake_path(GET idn2_lib_dir PARENT_PATH idn2_prefix)
  foreach(license COPYING COPYING.LESSERv3 COPYINGv2 COPYINGv3 COPYING.unicode)
    set(license_file ${idn2_prefix}/share/doc/libidn2/${license})
    if(NOT EXISTS ${license_file})
      message(FATAL_ERROR "${license_file} is missing: scripts/build-libidn2-mingw installs it")
    endif()
    quillfern_install_text(${license_file} ${license}.txt licenses/libidn2)
  endforeach()
else()
  include(GNUInstallDirs)
  install(TARGETS quillfern RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Manual pages are installed compressed, as Debian's are, without a name or
  # time in the gzip header so that the same page makes the same file.
  configure_file(man/quillfern.1.in quillfern.1 @ONLY)
  add_custom_command(OUTPUT quillfern.1.gz
    COMMAND gzip -9 -n -c quillfern.1 > quillfern.1.gz
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/quillfern.1)
  add_custom_target(quillfern_manual ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/quillfern.1.gz)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/quillfern.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # The JSON Schema of the --json document, which the manual page names.
  install(FILES man/quillfern.schema.json DESTINATION ${CMAKE_INSTALL_DATADIR}/quillfern)
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

  # The list of changes, CHANGELOG.md, is the package's changelog.gz. A
  # package that is not Debian's own (its version has a Debian revision) also
  # carries changelog.Debian.gz, the changes of the package itself: here one
  # entry for this version, dated as its section in CHANGELOG.md,
  # "## 1.3 (2026-12-17)".
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS CHANGELOG.md)
  string(REPLACE "." "\\." version_pattern "${PROJECT_VERSION}")
  file(STRINGS CHANGELOG.md release_line REGEX "^## ${version_pattern} \\([0-9]+-[0-9]+-[0-9]+\\)$")
  if(NOT release_line)
    message(FATAL_ERROR "CHANGELOG.md has no section '## ${PROJECT_VERSION} (YYYY-MM-DD)' for this version")
  endif()
  string(REGEX MATCH "[0-9]+-[0-9]+-[0-9]+" release_date "${release_line}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C date --utc --date=${release_date} "+%a, %d %b %Y %H:%M:%S +0000"
    OUTPUT_VARIABLE QUILLFERN_RELEASE_DATE OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  configure_file(packaging/debian/changelog.Debian.in changelog.Debian @ONLY)
  add_custom_command(OUTPUT changelog.gz
    COMMAND gzip -9 -n -c ${CMAKE_CURRENT_SOURCE_DIR}/CHANGELOG.md > changelog.gz
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/CHANGELOG.md)
  add_custom_command(OUTPUT changelog.Debian.gz
    COMMAND gzip -9 -n -c changelog.Debian > changelog.Debian.gz
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian)
  add_custom_target(quillfern_changelog ALL
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # What lintian need not say of a package that is not Debian's own.
  install(FILES packaging/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
    RENAME ${PROJECT_NAME})
endif()

set(CPACK_PACKAGE_VENDOR "${QUILLFERN_AUTHOR}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${QUILLFERN_SUMMARY}")
set(CPACK_PACKAGE_DESCRIPTION [[
Quillfern tells you three things about a host in one go: which IP address
its name resolves to, through the system's resolver, a plain DNS server or a
DNS-over-HTTPS server; what its HTTPS-type DNS record advertises (the
application protocols and whether it offers Encrypted Client Hello); and who
holds the IP network of that address, from RDAP through the RDAP bootstrap
service.]])
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-windows-x86_64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_RELEASE ${QUILLFERN_DEBIAN_REVISION})
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUILLFERN_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION net)
  # Depends from the shared libraries that the program links (dpkg-shlibdeps).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
