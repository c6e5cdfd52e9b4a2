# What `cmake --install` puts where (GNUInstallDirs), in three components
# that are also the three Debian packages (cmake/Packaging.cmake):
#
#   daemon       tarnwickd, kcrun, tarnwick, the Kernel C include files, the
#                settings, the systemd unit, tmpfiles and sysusers entries,
#                man pages and docs                      -> package tarnwick
#   library      libtarnwick.so.4                       -> libtarnwick4
#   development  tarnwick.h, libtarnwick.so and .a, pkg-config and CMake
#                package files                          -> libtarnwick-dev
#
# The installed service keeps its state in /var/lib/tarnwick and its mounts
# and sockets in /run/tarnwick; settings are in <sysconfdir>/tarnwick.

if(NOT TARGET tarnwickd OR NOT TARGET tarnwick OR TARNWICK_FUZZ OR TARNWICK_SANITIZE)
  return()
endif()

set(TARNWICK_SYSCONFDIR ${CMAKE_INSTALL_FULL_SYSCONFDIR})
set(TARNWICK_SYSTEMD_DIR lib/systemd/system)

# Programs.
install(TARGETS tarnwickd RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT daemon)
install(TARGETS kcrun tarnwick_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT daemon)
# The Kernel C include files, with the check and demonstration programs
# (*.c) beside them.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/kernelc-include/ DESTINATION ${TARNWICK_INSTALL_KERNELC_INCLUDEDIR}
        COMPONENT daemon)
# The sample kernel client, for --kernel-client or the registry's KernelClients.
if(TARGET kdemo)
  install(TARGETS kdemo kdemo-quiet LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/tarnwick COMPONENT daemon)
endif()

# Settings and the service.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/etc/registry.reg DESTINATION ${TARNWICK_SYSCONFDIR}/tarnwick
        COMPONENT daemon)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/etc/tarnwickd.default DESTINATION ${TARNWICK_SYSCONFDIR}/default
        RENAME tarnwickd COMPONENT daemon)
configure_file(${PROJECT_SOURCE_DIR}/packaging/systemd/tarnwickd.service.in ${PROJECT_BINARY_DIR}/packaging/tarnwickd.service
               @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/tarnwickd.service DESTINATION ${TARNWICK_SYSTEMD_DIR} COMPONENT daemon)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/systemd/tarnwick.tmpfiles DESTINATION lib/tmpfiles.d
        RENAME tarnwick.conf COMPONENT daemon)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/systemd/tarnwick.sysusers DESTINATION lib/sysusers.d
        RENAME tarnwick.conf COMPONENT daemon)

# Man pages, compressed as the distribution keeps them; the docs.
set(man_pages tarnwickd.8 tarnwick.1 kcrun.1)
foreach(page IN LISTS man_pages)
  string(REGEX MATCH "[0-9]$" section ${page})
  set(gz ${PROJECT_BINARY_DIR}/packaging/man/${page}.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging/man
    COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/packaging/man/${page} > ${gz}
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/man/${page} VERBATIM)
  list(APPEND man_gz ${gz})
  install(FILES ${gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT daemon)
endforeach()
add_custom_target(tw_man_pages ALL DEPENDS ${man_gz})
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT daemon)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs COMPONENT daemon
        FILES_MATCHING PATTERN "*.md")

# The library: shared for programs, static and the header for building them.
foreach(lib tarnwick tw_library)
  get_target_property(dirs ${lib} INTERFACE_INCLUDE_DIRECTORIES)
  set_property(TARGET ${lib} PROPERTY INTERFACE_INCLUDE_DIRECTORIES
               "$<BUILD_INTERFACE:${dirs}>" "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")
endforeach()
set_target_properties(tw_library PROPERTIES EXPORT_NAME tarnwick_static)
# The static library is C++ inside: a C program linking it needs the run time.
set_property(TARGET tw_library APPEND PROPERTY INTERFACE_LINK_LIBRARIES "$<INSTALL_INTERFACE:stdc++;m>")
install(TARGETS tarnwick tw_library EXPORT TarnwickTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT development
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/library/include/tarnwick.h ${PROJECT_SOURCE_DIR}/library/include/tarnwick_kernel_client.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
file(RELATIVE_PATH TARNWICK_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" TARNWICK_PC_TO_PREFIX "${TARNWICK_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/tarnwick.pc.in ${PROJECT_BINARY_DIR}/packaging/tarnwick.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/tarnwick.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT development)
include(CMakePackageConfigHelpers)
set(cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Tarnwick)
configure_package_config_file(${PROJECT_SOURCE_DIR}/packaging/TarnwickConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/packaging/TarnwickConfig.cmake INSTALL_DESTINATION ${cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/packaging/TarnwickConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(EXPORT TarnwickTargets NAMESPACE Tarnwick:: DESTINATION ${cmake_dir} COMPONENT development)
install(FILES ${PROJECT_BINARY_DIR}/packaging/TarnwickConfig.cmake
              ${PROJECT_BINARY_DIR}/packaging/TarnwickConfigVersion.cmake
        DESTINATION ${cmake_dir} COMPONENT development)

include(${CMAKE_CURRENT_LIST_DIR}/Packaging.cmake)
