# JSON Lines files of any size: line index, reads, columns, windows.
list(APPEND NEBRIX_APP_SOURCES
  brookvault/jsonl_file.cpp
  brookvault/mapped_memory.cpp
  brookvault/line_budget.cpp
  brookvault/jsonl_index.cpp
  brookvault/jsonl_service.cpp
  brookvault/jsonl_filter.cpp
  brookvault/jsonl_edit.cpp
  brookvault/jsonl_export.cpp
  brookvault/jsonl_remote.cpp
  brookvault/jsonl_commands.cpp
  brookvault/jsonl_remote_commands.cpp)
find_package(simdjson REQUIRED)
list(APPEND NEBRIX_APP_LIBS roaring simdjson::simdjson)
