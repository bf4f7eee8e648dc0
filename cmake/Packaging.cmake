# Installation and the Debian package.
#
# The programs keep their own names and live together in one private directory, as they do in a
# build tree: Update finds its language files and Kaviro beside its executable there. The
# commands in /usr/bin are lower-case links into that directory:
#
#   instrument-update -> lib/instrument-update/Update
#   kaviro            -> lib/instrument-update/Kaviro
#   instrument-sim    -> lib/instrument-update/instrument-sim
#   ble-console       -> lib/instrument-update/ble-console
#
# Man pages come from doc/man/*.scd (scdoc), desktop entries and icons from packaging/.
include(GNUInstallDirs)

set(SUITE_PACKAGE instrument-update)
set(SUITE_PRIVATE_DIR lib/${SUITE_PACKAGE})

# Program target -> command name in /usr/bin.
set(suite_commands
    "Update=instrument-update"
    "Kaviro=kaviro"
    "instrument-sim=instrument-sim"
    "ble-console=ble-console")

set(link_dir ${CMAKE_BINARY_DIR}/install-links)
file(MAKE_DIRECTORY ${link_dir})
foreach(pair ${suite_commands})
    string(REPLACE "=" ";" pair ${pair})
    list(GET pair 0 program)
    list(GET pair 1 command)
    if(NOT TARGET ${program})
        continue()
    endif()
    install(TARGETS ${program} RUNTIME DESTINATION ${SUITE_PRIVATE_DIR})
    file(CREATE_LINK ../${SUITE_PRIVATE_DIR}/${program} ${link_dir}/${command} SYMBOLIC)
    install(FILES ${link_dir}/${command} DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()

install(FILES ${CMAKE_SOURCE_DIR}/update/lang/Update.Deu ${CMAKE_SOURCE_DIR}/update/lang/Update.Eng
        DESTINATION ${SUITE_PRIVATE_DIR})

# Desktop entries and icons of the window programs.
set(desktop_programs "Update=instrument-update" "Kaviro=kaviro")
foreach(pair ${desktop_programs})
    string(REPLACE "=" ";" pair ${pair})
    list(GET pair 0 program)
    list(GET pair 1 command)
    if(NOT TARGET ${program} OR NOT WITH_QT)
        continue()
    endif()
    install(FILES ${CMAKE_SOURCE_DIR}/packaging/${command}.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${CMAKE_SOURCE_DIR}/packaging/${command}.svg
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endforeach()

# Man pages: one scdoc source per command; a page whose program is not built is left out.
find_program(SCDOC scdoc)
if(SCDOC)
    set(man_pages "")
    foreach(pair ${suite_commands})
        string(REPLACE "=" ";" pair ${pair})
        list(GET pair 0 program)
        list(GET pair 1 command)
        set(source ${CMAKE_SOURCE_DIR}/doc/man/${command}.1.scd)
        if(NOT TARGET ${program} OR NOT EXISTS ${source})
            continue()
        endif()
        set(page ${CMAKE_BINARY_DIR}/man/${command}.1)
        add_custom_command(OUTPUT ${page}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
            COMMAND ${SCDOC} < ${source} > ${page}
            DEPENDS ${source}
            COMMENT "Man page ${command}(1)")
        list(APPEND man_pages ${page})
    endforeach()
    add_custom_target(man_pages ALL DEPENDS ${man_pages})
    install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
    message(WARNING "scdoc not found: no man pages (scripts/bootstrap.sh installs it)")
endif()

# The Debian package: `cpack -G DEB` in the build folder. Its run-time dependencies are found
# from the binaries by dpkg-shlibdeps. A build without Qt gives the console-only package.
if(WITH_QT)
    set(CPACK_PACKAGE_NAME ${SUITE_PACKAGE})
else()
    set(CPACK_PACKAGE_NAME ${SUITE_PACKAGE}-console)
    set(CPACK_DEBIAN_PACKAGE_CONFLICTS ${SUITE_PACKAGE})
endif()
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Firmware update suite")
set(CPACK_PACKAGE_CONTACT "Firmware update suite maintainers <root@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Firmware updates for serial measuring instruments")
set(CPACK_PACKAGE_DESCRIPTION
    "Update finds a measuring instrument (hand-held or lab meter, digital sensor, measuring head)
on any serial port, identifies it, checks the firmware versions and programs it through the
instrument's loader protocols: MSP430 bootstrap loaders, downloads over the instrument's command
set, XMODEM, a Basic-Loader stream, or the PIC32 loader Kaviro. Both programs run in a window or
on the console (--headless, --batch for production lines without a display).
instrument-sim plays the instruments on pseudo-terminals for training and demonstrations.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
include(CPack)
