include(CMakePackageConfigHelpers)

install(TARGETS quelvar EXPORT QuelvarTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The public headers: the class, the seams a user may implement, and what they mention.
foreach(header
    component/web_config.h component/platform.h component/notice.h component/error.h
    settings/section_update.h settings/xml_document.h settings/file_store.h settings/char_encoder.h)
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quelvar/${folder})
endforeach()
install(EXPORT QuelvarTargets NAMESPACE Quelvar:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Quelvar)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/QuelvarConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/QuelvarConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Quelvar)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/QuelvarConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/QuelvarConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/QuelvarConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Quelvar)
