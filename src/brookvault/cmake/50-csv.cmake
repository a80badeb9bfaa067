# CSV files of any size: record index, reads, filter, edits, save, export, remote preview.
list(APPEND NEBRIX_APP_SOURCES
  brookvault/csv_index.cpp
  brookvault/csv_service.cpp)
list(APPEND NEBRIX_APP_LIBS roaring)
