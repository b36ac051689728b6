# Finds the ISA-L compression library (Debian: libisal-dev) and defines the
# imported target ISAL::ISAL. The build uses it, and so does the installed
# package configuration: a consumer looks the library up on its own machine
# instead of inheriting the path it had where vandu was built.
#
# Sets ISAL_FOUND, ISAL_LIBRARY and ISAL_INCLUDE_DIR.
find_path(ISAL_INCLUDE_DIR isa-l/igzip_lib.h)
find_library(ISAL_LIBRARY isal)
mark_as_advanced(ISAL_INCLUDE_DIR ISAL_LIBRARY)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(ISAL REQUIRED_VARS ISAL_LIBRARY ISAL_INCLUDE_DIR)

if(ISAL_FOUND AND NOT TARGET ISAL::ISAL)
  add_library(ISAL::ISAL UNKNOWN IMPORTED)
  set_target_properties(ISAL::ISAL PROPERTIES
    IMPORTED_LOCATION "${ISAL_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${ISAL_INCLUDE_DIR}")
endif()
