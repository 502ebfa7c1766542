# What `cmake --install` lays out, and the Debian package CPack makes of it
# (`cpack -G DEB` in the build directory):
#
#   bin/mvxhost                     the host
#   lib/mvxhost/libmvxhlth.so       the agent library, found by the host from bin/
#   lib/mvxhost/libmvxsim.so        the simulated platform both load
#   share/mvxhost/machines/         the built-in default and the gallery of machines
#   share/mvxhost/examples/         the tours
#   share/doc/mvxhost/              README.md and docs/*.md
#   share/man/man1/                 every page of docs/man/*.1 (a new program adds its page there)
#   bin/mvxsnmp                     the SNMP subagent, where Net-SNMP's agent library is installed
#   share/snmp/mibs/                MVX-HEALTH-MIB.txt, on Net-SNMP's default MIB path
#   share/mvxhost/mibs/             the stand-ins for the IETF base modules it imports
#   share/mvxhost/monitoring/       the alerting rules and the SNMP exporter's generator.yml

set(MVX_INSTALL_LIBDIR lib/mvxhost)

install(TARGETS mvxhost RUNTIME DESTINATION bin)
install(TARGETS mvxhlth mvxsim LIBRARY DESTINATION ${MVX_INSTALL_LIBDIR})
set_target_properties(mvxhost PROPERTIES INSTALL_RPATH "$ORIGIN/../${MVX_INSTALL_LIBDIR}")
set_target_properties(mvxhlth PROPERTIES INSTALL_RPATH "$ORIGIN")

install(DIRECTORY ${PROJECT_SOURCE_DIR}/machines/ DESTINATION share/mvxhost/machines FILES_MATCHING PATTERN "*.json")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION share/mvxhost/examples FILES_MATCHING PATTERN "*.mvx")
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/mvxhost)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION share/doc/mvxhost FILES_MATCHING PATTERN "*.md"
        PATTERN man EXCLUDE)
if(TARGET mvxsnmp)
  install(TARGETS mvxsnmp RUNTIME DESTINATION bin)
  set_target_properties(mvxsnmp PROPERTIES INSTALL_RPATH "$ORIGIN/../${MVX_INSTALL_LIBDIR}")
  install(FILES ${PROJECT_SOURCE_DIR}/snmp/mibs/MVX-HEALTH-MIB.txt DESTINATION share/snmp/mibs)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/snmp/mibs/base/ DESTINATION share/mvxhost/mibs)
  install(FILES ${PROJECT_SOURCE_DIR}/snmp/monitoring/mvx-alerts.yml ${PROJECT_SOURCE_DIR}/snmp/monitoring/generator.yml
          DESTINATION share/mvxhost/monitoring)
endif()
file(GLOB mvx_man_pages CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/docs/man/*.1")
install(FILES ${mvx_man_pages} DESTINATION share/man/man1)

set(CPACK_PACKAGE_NAME mvxhost)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "mvxhost maintainers <mvxhost@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "host of the hardware health and inventory agent, on a simulated machine")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
# The Debian packages of the shared libraries the host and the agent load
# (named here rather than found by dpkg-shlibdeps, which a fresh machine lacks).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libedit2, libgcc-s1, libstdc++6")
if(TARGET mvxsnmp)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libsnmp40")
endif()
include(CPack)
