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
  # The prefix is found from the .pc file's own place, so the package works wherever it is unpacked
  # (a --prefix, a .deb's /usr, a dpkg -x root).
  file(RELATIVE_PATH quelvar_pc_prefix "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
  string(REGEX REPLACE "/$" "" quelvar_pc_prefix "${quelvar_pc_prefix}")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/quelvar.pc.in ${CMAKE_CURRENT_BINARY_DIR}/quelvar.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/quelvar.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

  # The command's manual, with the project's version, compressed as Debian keeps manuals.
  set(quelvar_man ${CMAKE_CURRENT_BINARY_DIR}/quelvar.1)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/quelvar.1.in ${quelvar_man} @ONLY)
  add_custom_command(OUTPUT ${quelvar_man}.gz COMMAND gzip -9nkf ${quelvar_man} DEPENDS ${quelvar_man}
    COMMENT "Compressing the manual")
  add_custom_target(quelvar_manual ALL DEPENDS ${quelvar_man}.gz)
  install(FILES ${quelvar_man}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # Debian's documentation folder: the examples the help and the manual name, the copyright and the
  # changelog (compressed, as Debian keeps it).
  set(quelvar_doc ${CMAKE_INSTALL_DATADIR}/doc/quelvar)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${quelvar_doc}/examples)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${quelvar_doc})
  set(quelvar_changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog ${quelvar_changelog} COPYONLY)
  add_custom_command(OUTPUT ${quelvar_changelog}.gz COMMAND gzip -9nkf ${quelvar_changelog}
    DEPENDS ${quelvar_changelog} COMMENT "Compressing the changelog")
  add_custom_target(quelvar_changelog_gz ALL DEPENDS ${quelvar_changelog}.gz)
  install(FILES ${quelvar_changelog}.gz DESTINATION ${quelvar_doc})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/quelvar.bash
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME quelvar)
  include(${PROJECT_SOURCE_DIR}/packaging/cpack.cmake)
endif()
