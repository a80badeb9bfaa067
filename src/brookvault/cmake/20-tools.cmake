# The shell's file helpers, table export and the table viewers' open-file registry, and the
# inline system and keystore tools.
list(APPEND NEBRIX_APP_SOURCES
  brookvault/folder_file_helper.cpp
  brookvault/table_export.cpp
  brookvault/table_files.cpp
  brookvault/content_digest.cpp
  brookvault/process_ports.cpp
  brookvault/website_check.cpp)
pkg_check_modules(NEBRIX_XXHASH REQUIRED IMPORTED_TARGET libxxhash)
list(APPEND NEBRIX_APP_LIBS nebrix_platform_encoding OpenSSL::Crypto PkgConfig::NEBRIX_XXHASH)
