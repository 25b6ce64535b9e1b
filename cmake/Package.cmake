# The Debian package: what `cmake --install` puts under the prefix (the
# command, its private simulator library and desktop plugin under
# lib/zelkshot, the console module, the copyright file),
# under /usr, with the libraries it links against declared as dependencies.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelkshot)
set(CPACK_PACKAGE_VENDOR "zelkshot")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "screenshot plugin for the PSP handheld, with its desktop command line and simulator")
set(CPACK_PACKAGE_CONTACT "zelkshot developers <zelkshot@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# zelkshot_<version>_<architecture>.deb
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# libzelk_sim.so is the package's own, private under /usr/lib/zelkshot;
# dpkg-shlibdeps finds it in the build tree.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/sim)
# Every package names its copyright and licence where Debian looks for them.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/package/copyright DESTINATION share/doc/zelkshot)
include(CPack)
