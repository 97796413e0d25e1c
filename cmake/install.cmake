include(CMakePackageConfigHelpers)

install(TARGETS quelvar EXPORT QuelvarTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The class's header and everything it includes: the seams a user may implement and their types.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/component ${PROJECT_SOURCE_DIR}/settings ${PROJECT_SOURCE_DIR}/uninstall
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quelvar FILES_MATCHING PATTERN "*.h")
install(EXPORT QuelvarTargets NAMESPACE Quelvar:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Quelvar)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/QuelvarConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/QuelvarConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Quelvar)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/QuelvarConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/QuelvarConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/QuelvarConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Quelvar)
