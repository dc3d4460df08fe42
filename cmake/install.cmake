# make install: the piece, canto-tool, libcanto (shared and static) with its header,
# pkg-config file and CMake package, the man pages, the desktop entry and icons, the docs.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# pkg-config wants absolute directories; GNUInstallDirs gives relative ones (or absolute).
foreach(kind LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
        set(CANTO_PC_${kind} "${CMAKE_INSTALL_${kind}}")
    else()
        set(CANTO_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
    endif()
endforeach()
configure_file(${CMAKE_SOURCE_DIR}/lib/canto.pc.in ${CMAKE_BINARY_DIR}/lib/canto.pc @ONLY)

set(CANTO_CONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/canto)
file(RELATIVE_PATH CANTO_CONFIG_TO_PREFIX ${CMAKE_INSTALL_PREFIX}/${CANTO_CONFIG_DIR} ${CMAKE_INSTALL_PREFIX})
configure_file(${CMAKE_SOURCE_DIR}/lib/cantoConfig.cmake.in ${CMAKE_BINARY_DIR}/lib/cantoConfig.cmake @ONLY)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/lib/cantoConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)

install(TARGETS canto_shared LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${CMAKE_BINARY_DIR}/lib/libcanto.a DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/canto DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${CMAKE_BINARY_DIR}/lib/canto.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
install(FILES ${CMAKE_BINARY_DIR}/lib/cantoConfig.cmake ${CMAKE_BINARY_DIR}/lib/cantoConfigVersion.cmake
    DESTINATION ${CANTO_CONFIG_DIR})

set(CANTO_DOCS ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/docs/bank-format.md ${CMAKE_SOURCE_DIR}/docs/daw.md)
install(FILES ${CANTO_DOCS} DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

if(CANTO_BUILD_PROGRAMS)
    install(TARGETS canto canto-tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(TARGETS canto-play RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/canto)   # canto-tool play runs it

    find_program(HELP2MAN help2man REQUIRED)
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    set(CANTO_TOOL_MAN ${CMAKE_BINARY_DIR}/man/canto-tool.1)
    add_custom_command(OUTPUT ${CANTO_TOOL_MAN}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
        COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:canto-tool> -DHELP2MAN=${HELP2MAN}
                "-DNAME=render, trace and inspect Canto song images"
                -DINCLUDE=${CMAKE_SOURCE_DIR}/docs/man/canto-tool.h2m -DOUTPUT=${CANTO_TOOL_MAN}
                -P ${CMAKE_SOURCE_DIR}/cmake/tool_man_page.cmake
        DEPENDS canto-tool ${CMAKE_SOURCE_DIR}/docs/man/canto-tool.h2m ${CMAKE_SOURCE_DIR}/cmake/tool_man_page.cmake
        COMMENT "Writing canto-tool(1)" VERBATIM)

    # The icon of the Windows build, drawn by the same script for the desktop.
    set(CANTO_ICON_SIZES 32 256)
    set(CANTO_ICONS)
    foreach(size ${CANTO_ICON_SIZES})
        set(icon ${CMAKE_BINARY_DIR}/icons/${size}x${size}/canto.png)
        add_custom_command(OUTPUT ${icon}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}x${size}
            COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/scripts/make_icon.py ${icon} ${size}
            DEPENDS ${CMAKE_SOURCE_DIR}/scripts/make_icon.py
            COMMENT "Drawing the ${size}x${size} icon" VERBATIM)
        list(APPEND CANTO_ICONS ${icon})
        install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/${size}x${size}/apps)
    endforeach()
    add_custom_target(canto_install_files ALL DEPENDS ${CANTO_TOOL_MAN} ${CANTO_ICONS})

    install(FILES ${CMAKE_SOURCE_DIR}/docs/man/canto.6 DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
    install(FILES ${CANTO_TOOL_MAN} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${CMAKE_SOURCE_DIR}/data/canto.desktop DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
endif()
