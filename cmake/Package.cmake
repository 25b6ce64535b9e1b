# The Debian package: what `cmake --install` puts under the prefix (the
# command, its private simulator library and desktop plugin under
# lib/<triplet>/zelkshot, the console module and the calibration module, the copyright file and
# the owner's readme),
# under /usr, with the libraries it links against declared as dependencies.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelkshot)
set(CPACK_PACKAGE_VENDOR "zelkshot")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "screenshot plugin for the PSP handheld, with desktop tools")
# One string: lines given as separate arguments would be joined with ';'.
set(CPACK_PACKAGE_DESCRIPTION "A kernel-mode plugin that saves the handheld's screen to its memory stick,
and the zelkshot command, which runs the plugin in a simulated console,
installs it on a memory stick, writes its settings, and lists and converts
the pictures it took. With it comes a calibration module that measures an
owner's console once, and zelkshot calibrate reads its record to run the
simulated console with the console's own figures.")
# A placeholder address in a reserved domain until the project has its own.
set(CPACK_PACKAGE_CONTACT "zelkshot developers <zelkshot@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# zelkshot_<version>_<architecture>.deb
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# libzelk_sim.so is the package's own, private under /usr/lib/<triplet>/zelkshot
# (where the dynamic linker's cache, and so ldconfig, has no business);
# dpkg-shlibdeps finds it in the build tree.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/sim)
# Every package names its copyright and licence, and its changes (compressed),
# where Debian looks for them; the lintian overrides say why the console
# module, a program for another CPU, lies among the package's data.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/package/copyright DESTINATION share/doc/zelkshot)
# The owner's readme, also in the memory-stick zip (scripts/release.sh).
install(FILES ${CMAKE_CURRENT_LIST_DIR}/package/README.txt DESTINATION share/doc/zelkshot)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
# gzip -9n: the best compression and no time stamp, so the package builds the same every time.
execute_process(COMMAND gzip -9n -c ${CMAKE_CURRENT_LIST_DIR}/package/changelog
                OUTPUT_FILE ${CMAKE_BINARY_DIR}/package/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${CMAKE_BINARY_DIR}/package/changelog.gz DESTINATION share/doc/zelkshot)
# The command's manual page, compressed as Debian keeps them.
execute_process(COMMAND gzip -9n -c ${CMAKE_CURRENT_LIST_DIR}/package/zelkshot.1
                OUTPUT_FILE ${CMAKE_BINARY_DIR}/package/zelkshot.1.gz COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${CMAKE_BINARY_DIR}/package/zelkshot.1.gz DESTINATION share/man/man1)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/package/lintian-overrides DESTINATION share/lintian/overrides
        RENAME zelkshot)
include(CPack)
