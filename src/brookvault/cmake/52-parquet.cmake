# Parquet files: open, windows, statistics, filters, edits, save, export, range reads.
list(APPEND NEBRIX_APP_SOURCES
  brookvault/parquet_range.cpp
  brookvault/parquet_filter.cpp)
list(APPEND NEBRIX_APP_LIBS nebrix_platform_http)
