# S3 object storage: connections, objects, versions, archives, transfers, uploads, insights.
list(APPEND NEBRIX_APP_SOURCES
  brookvault/s3_service.cpp
  brookvault/s3_archive.cpp
  brookvault/s3_transfer.cpp
  brookvault/s3_upload.cpp
  brookvault/s3_insights.cpp
  brookvault/s3_commands.cpp)
find_package(LibArchive REQUIRED)
find_package(ZLIB REQUIRED)
find_package(BZip2 REQUIRED)
pkg_check_modules(NEBRIX_ZSTD REQUIRED IMPORTED_TARGET libzstd)
list(APPEND NEBRIX_APP_LIBS nebrix_platform_aws nebrix_platform_http LibArchive::LibArchive
  ZLIB::ZLIB BZip2::BZip2 PkgConfig::NEBRIX_ZSTD OpenSSL::Crypto)
