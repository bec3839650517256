# What `cmake --install` puts where, and the Debian package of `make package`.
#
# The programs keep the run path to the single-threaded OpenBLAS (as DT_RPATH,
# which also applies to LAPACKE's own BLAS and LAPACK dependencies): without it
# the installed programs would load whichever libopenblas the system's
# alternatives choose, the threaded one among them. The library holds its own
# serial OpenBLAS and LAPACKE (linked from their archives) and needs no path.
# The programs find their raster module in ../lib/velkaro beside their own
# folder, as in the build folder.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set_target_properties(velkaro PROPERTIES INSTALL_RPATH "${OPENBLAS_SERIAL_DIR}")
install(TARGETS velkaro dristel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS velkaro_raster LIBRARY DESTINATION lib/velkaro)

if(TARGET velkaro_library)
  set_target_properties(velkaro_library PROPERTIES EXPORT_NAME velkaro)
  install(TARGETS velkaro_library EXPORT velkaroTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/velkaro DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

  # find_package(velkaro) gives velkaro::velkaro.
  set(velkaro_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/velkaro)
  install(EXPORT velkaroTargets NAMESPACE velkaro:: FILE velkaroTargets.cmake DESTINATION ${velkaro_cmake_dir})
  configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/velkaroConfig.cmake.in
    ${CMAKE_BINARY_DIR}/velkaroConfig.cmake INSTALL_DESTINATION ${velkaro_cmake_dir})
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/velkaroConfigVersion.cmake COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/velkaroConfig.cmake ${CMAKE_BINARY_DIR}/velkaroConfigVersion.cmake
          DESTINATION ${velkaro_cmake_dir})

  # The pkg-config file finds its prefix from its own folder, so that the
  # same file serves `cmake --install --prefix` anywhere and the package.
  set(velkaro_pkgconfig_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  file(RELATIVE_PATH velkaro_pc_to_prefix /prefix/${velkaro_pkgconfig_dir} /prefix)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/velkaro.pc.in ${CMAKE_BINARY_DIR}/velkaro.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/velkaro.pc DESTINATION ${velkaro_pkgconfig_dir})
endif()

if(TARGET velkaro_python)
  # Debian's python3 reads /usr/lib/python3/dist-packages and, for any other
  # prefix, <prefix>/lib/python3.X/dist-packages (/usr/local's among them):
  # the folder is chosen when the install runs, since the package installs
  # under /usr whatever prefix the build was configured with. Both lie three
  # levels below the prefix, whence the module's run path to the library.
  install(CODE "
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
      set(velkaro_python_dir lib/python3/dist-packages)
    else()
      set(velkaro_python_dir lib/python${VELKARO_PYTHON_VERSION}/dist-packages)
    endif()")
  set_target_properties(velkaro_python PROPERTIES
    INSTALL_RPATH "\$ORIGIN/../../../../${CMAKE_INSTALL_LIBDIR}")
  install(TARGETS velkaro_python LIBRARY DESTINATION "\${velkaro_python_dir}/velkaro")
  install(FILES ${PROJECT_SOURCE_DIR}/python/velkaro/__init__.py DESTINATION "\${velkaro_python_dir}/velkaro")
endif()

# `make package`: a Debian package installing under /usr. Its dependencies
# are the runtime packages of the libraries the programs, the library, the
# raster module and the Python module link, named here rather than guessed
# by dpkg-shlibdeps, which would take the threaded OpenBLAS's package for
# libopenblas.so.0 (the alternatives' choice) instead of the serial one.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velkaro)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "velkaro maintainers <maintainers@velkaro.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Hyperspectral image registration: the velkaro and dristel programs, libvelkaro and its Python module")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(velkaro_package_depends libc6 libstdc++6 libgcc-s1 libgomp1 libgfortran5 libmatio11 libopenblas0-serial liblapacke libgdal32
  libhdf5-103-1 libdeflate0 zlib1g)
if(TARGET velkaro_python)
  # The module is built for this interpreter's version alone.
  math(EXPR velkaro_python_next "${Python3_VERSION_MINOR} + 1")
  list(APPEND velkaro_package_depends "python3 (>= ${VELKARO_PYTHON_VERSION})"
    "python3 (<< ${Python3_VERSION_MAJOR}.${velkaro_python_next})" python3-numpy)
endif()
string(REPLACE ";" ", " CPACK_DEBIAN_PACKAGE_DEPENDS "${velkaro_package_depends}")
# The library's shlibs file and the ldconfig trigger.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/prerm)
include(CPack)
