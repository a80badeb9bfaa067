# Parquet files: open, windows, statistics, filters, edits, save, export, range reads.
list(APPEND NEBRIX_APP_SOURCES
  brookvault/parquet_range.cpp
  brookvault/parquet_watch.cpp
  brookvault/parquet_service.cpp
  brookvault/parquet_filter.cpp
  brookvault/parquet_edit.cpp
  brookvault/parquet_export.cpp
  brookvault/parquet_commands.cpp
  brookvault/access_copy.cpp
  brookvault/staged_file.cpp)
list(APPEND NEBRIX_APP_LIBS nebrix_platform_http nebrix_platform_parquet)
