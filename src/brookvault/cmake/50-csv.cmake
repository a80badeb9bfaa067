# CSV files of any size: record index, reads, filter, edits, save, export, remote preview.
list(APPEND NEBRIX_APP_SOURCES
  brookvault/table_scan.cpp
  brookvault/csv_index.cpp
  brookvault/csv_service.cpp
  brookvault/table_filter.cpp
  brookvault/csv_filter.cpp
  brookvault/table_save.cpp
  brookvault/csv_edit.cpp
  brookvault/export_pipeline.cpp
  brookvault/export_copy.cpp
  brookvault/record_hold.cpp
  brookvault/csv_export.cpp
  brookvault/remote_fetch.cpp
  brookvault/sidecar_prune.cpp
  brookvault/csv_remote.cpp
  brookvault/csv_commands.cpp)
list(APPEND NEBRIX_APP_LIBS roaring nebrix_platform_encoding nebrix_platform_http)
