# Modules every area stands on: the states start-up registers and the shell's own helpers.
list(APPEND NEBRIX_APP_SOURCES
  brookvault/kv_store_service.cpp)
