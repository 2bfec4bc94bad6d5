# What `cmake --install` puts on a machine; the Debian package (debian/, `dpkg-buildpackage`)
# holds exactly this. Included by the top CMakeLists.txt once every program's target exists.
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

# The menu entries (the program, and the undo window the clerk takes an exchange back in),
# the icon they name (the windows show it too) and what software centres list.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/trelvanik.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/trelvanik-undo.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/trelvanik.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/example.trelvanik.trelvanik.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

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

# The one changelog and copyright are the Debian package's own.
set(trelvanik_changelog ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz)
trelvanik_compress(${PROJECT_SOURCE_DIR}/debian/changelog ${trelvanik_changelog})
list(APPEND trelvanik_compressed ${trelvanik_changelog})
add_custom_target(trelvanik_package_files ALL DEPENDS ${trelvanik_compressed})

install(FILES ${PROJECT_SOURCE_DIR}/debian/copyright ${trelvanik_changelog}
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The registry file to copy to /etc/trelvanik/hklm.reg; the manual pages name this path.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/hklm.reg DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
# A systemd service and timer that run trelvanik-check every night; its manual pages name them.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/examples/trelvanik-check.service
              ${CMAKE_CURRENT_LIST_DIR}/examples/trelvanik-check.timer
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
