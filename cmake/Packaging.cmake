# What "cmake --install" puts where, and the Debian package made of it:
#   cmake --build build && (cd build && cpack -G DEB)
include(GNUInstallDirs)

# The undo window beside the window, so that bundle finds both there.
install(TARGETS mpqtovrane mpqtovrane-undo mpqtovrane-pack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages, compressed as Debian's policy asks (gzip -n: no name or time
# inside, so that the same source makes the same package).
find_program(GZIP_PROGRAM gzip REQUIRED)
set(tovrane_man_pages)
foreach(page mpqtovrane.1 mpqtovrane-undo.1 mpqtovrane-pack.1)
  set(compressed ${CMAKE_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${GZIP_PROGRAM} -9nf -c ${PROJECT_SOURCE_DIR}/data/man/${page} > ${compressed}
    DEPENDS ${PROJECT_SOURCE_DIR}/data/man/${page})
  list(APPEND tovrane_man_pages ${compressed})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${tovrane_man_pages})
install(FILES ${tovrane_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(tovrane_changelog ${CMAKE_BINARY_DIR}/doc/changelog.gz)
add_custom_command(OUTPUT ${tovrane_changelog}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/doc
  COMMAND ${GZIP_PROGRAM} -9nf -c ${PROJECT_SOURCE_DIR}/data/changelog > ${tovrane_changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/data/changelog)
add_custom_target(changelog ALL DEPENDS ${tovrane_changelog})

# The Windows windows, cross-built (scripts/package.sh builds them and names
# their folder here), so that the installed mpqtovrane-pack makes bundles for
# Windows players too. It looks for them in its bin/../lib/mpqtovrane/windows:
# a literal lib, whatever the multiarch library folder is. Plain files, as
# Linux never runs them; bundle gives its copies the execute bits.
set(TOVRANE_WINDOWS_WINDOWS "" CACHE PATH
  "Folder with mpqtovrane.exe and mpqtovrane-undo.exe for the package to carry (empty: none)")
set(tovrane_windows_windows)
if(TOVRANE_WINDOWS_WINDOWS)
  foreach(window mpqtovrane.exe mpqtovrane-undo.exe)
    if(NOT EXISTS ${TOVRANE_WINDOWS_WINDOWS}/${window})
      message(FATAL_ERROR "TOVRANE_WINDOWS_WINDOWS has no ${window}: ${TOVRANE_WINDOWS_WINDOWS} (scripts/windows.sh --build-only builds it)")
    endif()
    list(APPEND tovrane_windows_windows ${TOVRANE_WINDOWS_WINDOWS}/${window})
  endforeach()
  install(FILES ${tovrane_windows_windows} DESTINATION lib/mpqtovrane/windows
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()

# Debian's copyright file: the program's licence, then what it is built on,
# the Windows windows' static libraries among it when it carries them.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE tovrane_licence)
file(READ ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES tovrane_notices)
set(tovrane_notice_files ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES)
if(tovrane_windows_windows)
  file(READ ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES-WINDOWS tovrane_windows_notices)
  string(APPEND tovrane_notices "\n\n${tovrane_windows_notices}")
  list(APPEND tovrane_notice_files ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES-WINDOWS)
endif()
file(WRITE ${CMAKE_BINARY_DIR}/doc/copyright
  "mpqtovrane ${PROJECT_VERSION}\n\n${tovrane_licence}\n\n${tovrane_notices}")

set(tovrane_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/mpqtovrane)
install(FILES ${CMAKE_BINARY_DIR}/doc/copyright ${tovrane_changelog} ${tovrane_notice_files}
        DESTINATION ${tovrane_docdir})
install(FILES ${PROJECT_SOURCE_DIR}/data/mpqtovrane-pack.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
        RENAME mpqtovrane-pack)
install(FILES ${PROJECT_SOURCE_DIR}/data/mpqtovrane.desktop
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
foreach(size 16 32 48)
  install(FILES ${TOVRANE_ICON_DIR}/hicolor/${size}x${size}/apps/mpqtovrane.png
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

set(CPACK_PACKAGE_NAME mpqtovrane)
set(CPACK_PACKAGE_VENDOR "mpqtovrane developers")
set(CPACK_PACKAGE_CONTACT "mpqtovrane developers <mpqtovrane@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "installs a mod's patch package into a game's MPQ archive")
set(CPACK_PACKAGE_DESCRIPTION
  "A single window that a mod author ships beside a patch package: the player
picks the game's MPQ archive and presses Patch, and every entry of the package
is installed into it, all or nothing. mpqtovrane-pack builds and checks patch
packages, applies them from scripts, and bundles the window with a package into
a folder that players run without installing anything. mpqtovrane-undo is the
window in which players take a recorded mod back out again.")
if(tovrane_windows_windows)
  string(APPEND CPACK_PACKAGE_DESCRIPTION "
It also carries both windows built for Windows, from which mpqtovrane-pack
makes the folders for Windows players.")
endif()
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# No Homepage: the project has none of its own, and a placeholder sends
# users nowhere.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time rather than linked, so the library scan cannot see them:
# the window's X11 platform plugin (ldd, dpkg-query and tar, which bundle runs,
# are in every Debian system).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# The completion for mpqtovrane-pack works only with bash-completion.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
# Installed files are root's, whoever builds the package.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
