include(CMakePackageConfigHelpers)

# The layers are static libraries: a program links all of them, in this order, through Quelvar::quelvar.
set(quelvar_layers quelvar_platform quelvar_registry_files quelvar_component quelvar_settings quelvar_uninstall quelvar_base)
install(TARGETS quelvar ${quelvar_layers} EXPORT QuelvarTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Only the contract: the class, its options and its report.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/quelvar DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT QuelvarTargets NAMESPACE Quelvar:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Quelvar)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/QuelvarConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/QuelvarConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Quelvar)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/QuelvarConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/QuelvarConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/QuelvarConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Quelvar)

if(NOT WIN32)
  list(TRANSFORM quelvar_layers PREPEND "-l" OUTPUT_VARIABLE quelvar_pc_libs)
  list(JOIN quelvar_pc_libs " " quelvar_pc_libs)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/quelvar.pc.in ${CMAKE_CURRENT_BINARY_DIR}/quelvar.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/quelvar.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
