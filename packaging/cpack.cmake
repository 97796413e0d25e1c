# `cpack -G DEB` in a build folder makes quelvar_VERSION_amd64.deb: the command (stripped), its manual
# and completion, and the library with its headers, CMake package and .pc.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quelvar)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quelvar")
set(CPACK_PACKAGE_CONTACT "Quelvar maintainers <quelvar@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "writes the RFID application's settings files in place and finds quiet uninstall commands")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "The quelvar command writes the settings of the RFID web application and its desktop clients into\n\
their XML configuration files in place, changing only the values it sets, shows what they hold,\n\
and finds an installed product's quiet uninstall command in a Windows registry file.\n\
The package also holds the C++ library with its headers, CMake package and pkg-config file;\n\
linking it needs libxml2-dev and libhivex-dev.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The command loads libhivex.so.0 when it first reads a hive, and, carrying libxml2 itself, ICU's
# libicuuc when it first meets an encoding iconv lacks: the scan of what it links sees neither.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libhivex0")
if(TARGET quelvar_icu_on_demand)
  file(STRINGS ${QUELVAR_ICU_HEADERS}/unicode/uvernum.h quelvar_icu_major REGEX "^#define U_ICU_VERSION_MAJOR_NUM ")
  string(REGEX REPLACE "[^0-9]" "" quelvar_icu_major "${quelvar_icu_major}")
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libicu${quelvar_icu_major}")
endif()
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libxml2-dev, libhivex-dev, pkg-config")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
