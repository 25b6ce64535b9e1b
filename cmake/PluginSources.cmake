# The plugin's sources: one list for the desktop module and the console build.
set(ZELK_PLUGIN_SOURCES
  ${CMAKE_SOURCE_DIR}/capture/bmp_writer.cpp
  ${CMAKE_SOURCE_DIR}/capture/shot_naming.cpp
  ${CMAKE_SOURCE_DIR}/config/config.cpp
  ${CMAKE_SOURCE_DIR}/freezer/freezer.cpp
  ${CMAKE_SOURCE_DIR}/plugin/plugin.cpp
  ${CMAKE_SOURCE_DIR}/plugin/module_info.cpp
)

# Flags the plugin is built with everywhere: freestanding C++ without
# exceptions or run-time type information.
set(ZELK_PLUGIN_FLAGS -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics)

# The console's formatter and fill routine share their names with the host C
# library's; in the desktop build the plugin's calls are bound to the
# simulated console's versions under these names instead.
set(ZELK_PLUGIN_HOST_RENAMES sprintf=psp_sysclib_sprintf memset=psp_sysclib_memset)
