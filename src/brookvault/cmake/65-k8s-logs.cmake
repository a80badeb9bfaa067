# Kubernetes log sessions: records, buffer and budget, parsing, streams, targets, the session
# runner, search and export, and the commands.
list(APPEND NEBRIX_APP_SOURCES
  brookvault/k8s_logs_records.cpp
  brookvault/k8s_logs_buffer.cpp
  brookvault/k8s_logs_parse.cpp
  brookvault/k8s_logs_search.cpp
  brookvault/k8s_logs_streams.cpp
  brookvault/k8s_logs_targets.cpp
  brookvault/k8s_logs_runner.cpp
  brookvault/k8s_logs_registry.cpp)
list(APPEND NEBRIX_APP_LIBS re2)
