# What `cmake --install` lays out, and the Debian packages CPack makes of it
# (`cpack -G DEB` in the build directory), one package per component:
#
# mvxhost (component host):
#   bin/mvxhost                     the host
#   lib/mvxhost/libmvxhlth.so       the agent library, found by the host from bin/
#   lib/mvxhost/libmvxsim.so        the simulated platform both programs load
#   share/mvxhost/machines/         the built-in default and the gallery of machines
#   share/mvxhost/examples/         the tours
#   share/doc/mvxhost/              README.md, docs/*.md, copyright, changelog.gz
#   share/man/man1/mvxhost.1.gz     every page of docs/man/ but mvxsnmp's
#   share/lintian/overrides/mvxhost the lintian tags the package carries knowingly, each with its reason
#
# mvxsnmp (component snmp, where Net-SNMP's agent library is installed):
#   bin/mvxsnmp                     the SNMP subagent
#   share/snmp/mibs/                MVX-HEALTH-MIB.txt and the stand-ins for the IETF base modules
#                                   it imports, on Net-SNMP's default MIB path
#   share/mvxsnmp/monitoring/       the alerting rules (mvx-alerts.yml) and the SNMP exporter's
#                                   module (generator.yml) for Prometheus
#   share/doc/mvxsnmp/              snmp.md, fleet.md, copyright, changelog.gz
#   share/man/man1/mvxsnmp.1.gz
#   lib/systemd/system/mvxsnmp.service  mvxsnmp as a service beside snmpd (programs named in /usr/bin)
#   lib/sysusers.d/mvxsnmp.conf     the unprivileged user it runs as
#   /etc/snmp/snmpd.conf.d/mvxsnmp.conf  snmpd as its AgentX master (a conffile); beside the prefix's usr,
#                                   or PREFIX/etc for a prefix that is no usr
#
# Net-SNMP reads the directories of its MIB path in order and takes a module
# from the last one that has it: share/snmp/mibs comes before
# share/snmp/mibs/iana and share/snmp/mibs/ietf, where Debian puts the IETF's
# own modules, so the real SNMPv2-SMI, SNMPv2-TC and SNMPv2-CONF win wherever
# they are installed and the stand-ins serve only where they are not.
#
# Manual pages and changelogs are installed compressed with gzip -9n, as
# Debian's policy asks.

set(MVX_INSTALL_LIBDIR lib/mvxhost)
set(MVX_PACKAGE_DIR ${PROJECT_SOURCE_DIR}/packaging/debian)

install(TARGETS mvxhost RUNTIME DESTINATION bin COMPONENT host)
install(TARGETS mvxhlth mvxsim LIBRARY DESTINATION ${MVX_INSTALL_LIBDIR} COMPONENT host)
set_target_properties(mvxhost PROPERTIES INSTALL_RPATH "$ORIGIN/../${MVX_INSTALL_LIBDIR}")
set_target_properties(mvxhlth PROPERTIES INSTALL_RPATH "$ORIGIN")

install(DIRECTORY ${PROJECT_SOURCE_DIR}/machines/ DESTINATION share/mvxhost/machines COMPONENT host
        FILES_MATCHING PATTERN "*.json")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION share/mvxhost/examples COMPONENT host
        FILES_MATCHING PATTERN "*.mvx")
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/mvxhost COMPONENT host)
install(FILES ${MVX_PACKAGE_DIR}/mvxhost.lintian-overrides DESTINATION share/lintian/overrides
        RENAME mvxhost COMPONENT host)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION share/doc/mvxhost COMPONENT host
        FILES_MATCHING PATTERN "*.md" PATTERN man EXCLUDE PATTERN snmp.md EXCLUDE PATTERN fleet.md EXCLUDE)

set(mvx_components host)
if(TARGET mvxsnmp)
  list(APPEND mvx_components snmp)
  install(TARGETS mvxsnmp RUNTIME DESTINATION bin COMPONENT snmp)
  set_target_properties(mvxsnmp PROPERTIES INSTALL_RPATH "$ORIGIN/../${MVX_INSTALL_LIBDIR}")
  install(FILES ${PROJECT_SOURCE_DIR}/snmp/mibs/MVX-HEALTH-MIB.txt DESTINATION share/snmp/mibs COMPONENT snmp)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/snmp/mibs/base/ DESTINATION share/snmp/mibs COMPONENT snmp)
  install(FILES ${PROJECT_SOURCE_DIR}/snmp/monitoring/mvx-alerts.yml ${PROJECT_SOURCE_DIR}/snmp/monitoring/generator.yml
          DESTINATION share/mvxsnmp/monitoring COMPONENT snmp)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/snmp.md ${PROJECT_SOURCE_DIR}/docs/fleet.md DESTINATION share/doc/mvxsnmp
          COMPONENT snmp)
  # As a service: the unit, its user, and snmpd's AgentX master for it. The
  # snippet's configuration goes where a /usr installation's does, in /etc
  # beside usr (DESTDIR and the packages' staging tree included).
  set(MVX_SNMPD_USER Debian-snmp CACHE STRING "The user snmpd runs as, the owner of its AgentX socket")
  install(FILES ${PROJECT_SOURCE_DIR}/snmp/service/mvxsnmp.service DESTINATION lib/systemd/system COMPONENT snmp)
  install(FILES ${PROJECT_SOURCE_DIR}/snmp/service/mvxsnmp-sysusers.conf DESTINATION lib/sysusers.d
          RENAME mvxsnmp.conf COMPONENT snmp)
  set(mvx_snmpd_snippet ${PROJECT_BINARY_DIR}/snmp/snmpd-mvxsnmp.conf)
  configure_file(${PROJECT_SOURCE_DIR}/snmp/service/snmpd-mvxsnmp.conf.in ${mvx_snmpd_snippet} @ONLY)
  install(CODE "
    if(CMAKE_INSTALL_PREFIX MATCHES \"^(.*)/usr/?$\")
      set(mvx_etc \"\${CMAKE_MATCH_1}/etc\")
    else()
      set(mvx_etc \"\${CMAKE_INSTALL_PREFIX}/etc\")
    endif()
    file(INSTALL \"${mvx_snmpd_snippet}\" DESTINATION \"\${mvx_etc}/snmp/snmpd.conf.d\" RENAME mvxsnmp.conf)
  " COMPONENT snmp)
endif()

# Compressed copies made in the build tree: `gzip -9n` leaves out the name and
# the time, so the same page gives the same bytes.
set(mvx_gzip_dir ${PROJECT_BINARY_DIR}/gzip)
function(mvx_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND sh -c "gzip -9n <\"$0\" >\"$1\"" ${source} ${output}
    DEPENDS ${source}
    COMMENT "Compressing ${source}"
    VERBATIM)
endfunction()

set(mvx_gzip_outputs)
file(GLOB mvx_man_pages CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/docs/man/*.1")
foreach(page IN LISTS mvx_man_pages)
  get_filename_component(name ${page} NAME)
  set(component host)
  if(name STREQUAL "mvxsnmp.1")
    if(NOT TARGET mvxsnmp)
      continue()
    endif()
    set(component snmp)
  endif()
  mvx_gzip(${page} ${mvx_gzip_dir}/man/${name}.gz)
  list(APPEND mvx_gzip_outputs ${mvx_gzip_dir}/man/${name}.gz)
  install(FILES ${mvx_gzip_dir}/man/${name}.gz DESTINATION share/man/man1 COMPONENT ${component})
endforeach()

mvx_gzip(${MVX_PACKAGE_DIR}/changelog ${mvx_gzip_dir}/changelog.gz)
list(APPEND mvx_gzip_outputs ${mvx_gzip_dir}/changelog.gz)
foreach(component IN LISTS mvx_components)
  set(package mvx${component})
  install(FILES ${MVX_PACKAGE_DIR}/copyright ${mvx_gzip_dir}/changelog.gz
          DESTINATION share/doc/${package} COMPONENT ${component})
endforeach()
add_custom_target(compressed-docs ALL DEPENDS ${mvx_gzip_outputs})

# The changelog's latest entry is the release being built.
file(STRINGS ${MVX_PACKAGE_DIR}/changelog mvx_changelog_top LIMIT_COUNT 1)
if(NOT mvx_changelog_top MATCHES "^mvxhlth \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog: the first entry is not version ${PROJECT_VERSION}: "
                      "${mvx_changelog_top}")
endif()

set(MVX_PACKAGE_MAINTAINER "mvxhlth maintainers <maintainers@mvxhlth.example.org>" CACHE STRING
    "The Maintainer field of the Debian packages: a name and a mail address")

set(CPACK_PACKAGE_NAME mvxhlth)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${MVX_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${mvx_components})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE mvxhlth)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)
# The Depends of each package come from its binaries, with the versions of
# the libraries they were built against (dpkg-shlibdeps); the programs' own
# libraries in lib/mvxhost are found in the build tree and belong to mvxhost.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
get_target_property(mvx_sim_dir mvxsim BINARY_DIR)
get_target_property(mvx_agent_dir mvxhlth BINARY_DIR)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${mvx_sim_dir} ${mvx_agent_dir})

set(CPACK_DEBIAN_HOST_PACKAGE_NAME mvxhost)
set(CPACK_DEBIAN_HOST_DESCRIPTION
    "hardware health and inventory agent, with its host on a simulated machine
The agent library reads a vendor's x86 server through its health driver and
firmware and publishes the inventory and the health of the machine as records
in a registry store. Here it runs in a simulated world: mvxhost builds the
machine from a machine file, loads the agent and drives it from a script, a
prompt or one-shot commands that print the inventory or the health.
.
This package holds mvxhost, the agent library, the simulated platform, a
gallery of machine files with their tours, and the documentation.")

set(CPACK_DEBIAN_SNMP_PACKAGE_NAME mvxsnmp)
# The snmpd snippet is a conffile; the postinst makes the service's user,
# enables and starts the service and restarts snmpd, whose AgentX socket
# takes that user's group; prerm and postrm stop it and forget it.
set(CPACK_DEBIAN_SNMP_PACKAGE_CONTROL_EXTRA ${MVX_PACKAGE_DIR}/mvxsnmp/conffiles ${MVX_PACKAGE_DIR}/mvxsnmp/postinst
    ${MVX_PACKAGE_DIR}/mvxsnmp/prerm ${MVX_PACKAGE_DIR}/mvxsnmp/postrm)
set(CPACK_DEBIAN_SNMP_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_SNMP_PACKAGE_DEPENDS "mvxhost (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_SNMP_PACKAGE_RECOMMENDS snmpd)
set(CPACK_DEBIAN_SNMP_DESCRIPTION
    "SNMP subagent serving the hardware health agent's store
mvxsnmp runs the host's session on a machine file and serves every record of
the agent's store through the MIB module MVX-HEALTH-MIB, as an AgentX
subagent of a master agent such as snmpd: walks, SETs and notifications.
.
This package holds mvxsnmp, the MIB module and stand-ins for the IETF base
modules it imports, installed where Net-SNMP's tools find them (the IETF's
own modules win where they are installed), and the manual page.")
include(CPack)
