# Installation: the public header as <calyx/calyx.h>, the static libraries
# calyx_engine and calyx_fft (and, with CALYX_BUILD_SHARED, libcalyx.so), a
# CMake package (find_package(calyx CONFIG) -> calyx::engine, calyx::shared)
# and calyx.pc for pkg-config. calyx_cli goes to bin/.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(calyx_install_targets calyx_engine calyx_fft)
if(CALYX_BUILD_SHARED)
  # The shared library exports the CX_* functions and nothing else.
  add_library(calyx_shared SHARED ${CALYX_ENGINE_OBJECTS})
  target_link_libraries(calyx_shared PRIVATE calyx_fft m)
  target_include_directories(calyx_shared PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/engine>
    $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_options(calyx_shared PRIVATE
    -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/calyx.map -Wl,--no-undefined)
  set_target_properties(calyx_shared PROPERTIES
    OUTPUT_NAME calyx EXPORT_NAME shared
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
    LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/calyx.map)
  add_library(calyx::shared ALIAS calyx_shared)
  list(APPEND calyx_install_targets calyx_shared)
endif()

install(TARGETS ${calyx_install_targets} EXPORT calyxTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS calyx_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/engine/calyx.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/calyx)

set(calyx_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/calyx)
install(EXPORT calyxTargets NAMESPACE calyx:: DESTINATION ${calyx_cmake_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/calyxConfig.cmake.in
  ${PROJECT_BINARY_DIR}/calyxConfig.cmake INSTALL_DESTINATION ${calyx_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/calyxConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/calyxConfig.cmake ${PROJECT_BINARY_DIR}/calyxConfigVersion.cmake
  DESTINATION ${calyx_cmake_dir})

# pkg-config: calyx.pc for the static libraries (their own needs under
# Libs.private: link with `pkg-config --static --libs calyx`), and
# calyx-shared.pc for libcalyx.so when it is built.
# The .pc files locate the prefix relative to themselves: the tree works
# wherever `cmake --install --prefix` put it.
file(RELATIVE_PATH CALYX_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" CALYX_PC_TO_PREFIX "${CALYX_PC_TO_PREFIX}")
set(CALYX_PC_NAME calyx)
set(CALYX_PC_LIBS "-L\${libdir} -lcalyx_engine")
set(CALYX_PC_LIBS_PRIVATE "-lcalyx_fft -lstdc++ -lm")
configure_file(${PROJECT_SOURCE_DIR}/cmake/calyx.pc.in ${PROJECT_BINARY_DIR}/calyx.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/calyx.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(CALYX_BUILD_SHARED)
  set(CALYX_PC_NAME calyx-shared)
  set(CALYX_PC_LIBS "-L\${libdir} -lcalyx")
  set(CALYX_PC_LIBS_PRIVATE "")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/calyx.pc.in ${PROJECT_BINARY_DIR}/calyx-shared.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/calyx-shared.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
