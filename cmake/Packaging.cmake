# Installation as a system service and the Debian package (scripts/package.sh):
# the gateway, the debug-report client, the systemd unit, a default
# configuration file written by the gateway itself, the manual pages and the
# licences of what the binary embeds.
# The unit names /usr/sbin/apigw: install there unless told otherwise.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "Install prefix" FORCE)
endif()
include(GNUInstallDirs)

set(APIGW_PKG apigw)
set(APIGW_CONF_DIR /etc/tolmere-controller)
set(APIGW_MAINTAINER "Tolmere Controller developers <apigw@tolmere-controller.invalid>"
    CACHE STRING "Maintainer named in the Debian package")
set(pkg_src ${PROJECT_SOURCE_DIR}/packaging)
set(pkg_out ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${pkg_out})

# The default configuration is the gateway's own, so it never misses an
# option; an empty environment keeps the builder's settings out of it.
add_custom_command(
  OUTPUT ${pkg_out}/apigw.conf
  COMMAND env -i $<TARGET_FILE:apigw> -generate-config > ${pkg_out}/apigw.conf
  DEPENDS apigw
  COMMENT "Writing the default configuration file"
  VERBATIM)

# Debian wants documentation compressed, reproducibly (no name, no time).
set(gz_inputs)
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(APIGW_CHANGELOG_DATE ${changelog_date})
# A native package: the changelog is the package's own, changelog.gz.
configure_file(${pkg_src}/changelog.in ${pkg_out}/changelog @ONLY)
foreach(in IN ITEMS ${pkg_out}/changelog ${pkg_src}/apigw.8 ${pkg_src}/apigw-debug.1)
  get_filename_component(name ${in} NAME)
  add_custom_command(
    OUTPUT ${pkg_out}/${name}.gz
    COMMAND gzip -9 -n -c ${in} > ${pkg_out}/${name}.gz
    DEPENDS ${in}
    VERBATIM)
  list(APPEND gz_inputs ${pkg_out}/${name}.gz)
endforeach()
add_custom_target(apigw_install_files ALL DEPENDS ${pkg_out}/apigw.conf ${gz_inputs})

install(FILES ${pkg_src}/apigw.service DESTINATION /lib/systemd/system)
install(FILES ${pkg_out}/apigw.conf DESTINATION ${APIGW_CONF_DIR})
install(FILES ${pkg_out}/apigw.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(FILES ${pkg_out}/apigw-debug.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${APIGW_PKG})
install(FILES ${pkg_src}/copyright ${pkg_out}/changelog.gz DESTINATION ${doc_dir})
install(FILES ${pkg_src}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
        RENAME ${APIGW_PKG})
# What the Swagger UI's licence asks to pass on with it, and the notices of
# the libraries bundled into its scripts.
set(ui_dir ${PROJECT_SOURCE_DIR}/src/docs/ui/node_modules/swagger-ui-dist)
foreach(name LICENSE NOTICE swagger-ui-bundle.js.LICENSE.txt swagger-ui-standalone-preset.js.LICENSE.txt)
  if(EXISTS ${ui_dir}/${name})
    install(FILES ${ui_dir}/${name} DESTINATION ${doc_dir}/swagger-ui)
  endif()
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${APIGW_PKG})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${APIGW_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "REST API gateway of the Tolmere Controller")
set(CPACK_PACKAGE_DESCRIPTION
    "The public HTTP(S) door of the cache-fleet controller: it authenticates every\n"
    "call, validates it, forwards it over NATS to the controller core and relays\n"
    "the answer, and serves basic cache invalidation itself. Runs as the systemd\n"
    "service apigw.")
list(JOIN CPACK_PACKAGE_DESCRIPTION "" CPACK_PACKAGE_DESCRIPTION)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The maintainer scripts create the account and register the unit.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, init-system-helpers (>= 1.54~)")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${pkg_src}/conffiles ${pkg_src}/postinst ${pkg_src}/prerm ${pkg_src}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
