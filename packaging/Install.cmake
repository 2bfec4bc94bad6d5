# What `cmake --install` puts on a machine, and the Debian package made of it (`cpack -G DEB` in
# the build folder). Included by the top CMakeLists.txt once every program's target exists.
include(GNUInstallDirs)
# Folders as the package ships them, whatever the builder's umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The programs. The command-line tools (trelvanik-restore, trelvanik-check) install themselves
# beside their sources; trelvanik-demo, the developers' demo maker, is never installed.
install(TARGETS trelvanik trelvanik-undo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
set(trelvanik_commands trelvanik trelvanik-undo trelvanik-restore)
if(TARGET trelvanik-check)
  list(APPEND trelvanik_commands trelvanik-check)
endif()

# The menu entries (the program, and the undo window the clerk takes an exchange back in) and
# the icon they name.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/trelvanik.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/trelvanik-undo.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/trelvanik.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# Manual pages and the changelog go compressed as Debian wants them: gzip -9, no name or time
# stamp in the header, so the same source gives the same bytes.
find_program(TRELVANIK_GZIP gzip REQUIRED)
set(trelvanik_compressed)
function(trelvanik_compress source output)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/packaging
    COMMAND sh -c "\"$1\" -9n -c \"$2\" > \"$3\"" sh ${TRELVANIK_GZIP} ${source} ${output}
    DEPENDS ${source}
    VERBATIM)
endfunction()

# Japanese pages in the Japanese manual, English ones in the default manual.
foreach(command ${trelvanik_commands})
  foreach(language en ja)
    set(page ${CMAKE_CURRENT_BINARY_DIR}/packaging/man-${language}-${command}.1.gz)
    trelvanik_compress(${CMAKE_CURRENT_LIST_DIR}/man/${language}/${command}.1 ${page})
    list(APPEND trelvanik_compressed ${page})
    set(section ${CMAKE_INSTALL_MANDIR}/man1)
    if(language STREQUAL "ja")
      set(section ${CMAKE_INSTALL_MANDIR}/ja/man1)
    endif()
    install(FILES ${page} DESTINATION ${section} RENAME ${command}.1.gz)
  endforeach()
endforeach()

set(trelvanik_changelog ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz)
trelvanik_compress(${CMAKE_CURRENT_LIST_DIR}/changelog ${trelvanik_changelog})
list(APPEND trelvanik_compressed ${trelvanik_changelog})
add_custom_target(trelvanik_package_files ALL DEPENDS ${trelvanik_compressed})

install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${trelvanik_changelog}
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The registry file to copy to /etc/trelvanik/hklm.reg; the manual pages name this path.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/hklm.reg DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
# A systemd service and timer that run trelvanik-check every night; its manual pages name them.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/examples/trelvanik-check.service
              ${CMAKE_CURRENT_LIST_DIR}/examples/trelvanik-check.timer
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The Debian package.
set(TRELVANIK_PACKAGE_MAINTAINER "Trelvanik maintainers <maintainers@trelvanik.example>"
    CACHE STRING "The Maintainer field of the Debian package: a name and a mail address")
set(CPACK_PACKAGE_NAME trelvanik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TRELVANIK_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TRELVANIK_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "finds and exchanges tax-inclusive goods prices held the wrong way round")
# The extended description, one element a line as it stands in the control file (no ";"
# in it: that would split an element).
set(trelvanik_description
    "A back-office utility for a Japanese point-of-sale installation. Every goods"
    "record of the POS goods master carries two tax-inclusive prices, one at the"
    "current consumption-tax rate and one at the previous rate. After a change of"
    "rate some goods carry them the wrong way round."
    ""
    "trelvanik finds those goods, shows them for review, backs up the goods data"
    "files and exchanges the two prices, writing every step to the POS's operation"
    "log. trelvanik-restore undoes one exchange from its backup, trelvanik-undo"
    "does the same in a window.")
if(TARGET trelvanik-check)
  list(APPEND trelvanik_description
       "trelvanik-check lists the goods to correct and changes nothing.")
endif()
list(APPEND trelvanik_description "" "Their texts are in Japanese.")
list(JOIN trelvanik_description "\n" CPACK_PACKAGE_DESCRIPTION)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The Qt libraries and the engines' client libraries (SQLite, libpq) are found by
# dpkg-shlibdeps. Named here is what Qt loads at run time: the X11 platform plugin that shows
# the window on a desktop, Qt's own translations, and the Japanese font.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-translations-l10n, fonts-ipafont-gothic")
# The programs go stripped; their debugging symbols stay in the build folder's programs (same
# build ID). CPack's own dbgsym package is left off: the .ddeb it makes lists its files by the
# builder's absolute paths in its md5sums, and has neither copyright nor changelog.
set(CPACK_STRIP_FILES ON)
include(CPack)
