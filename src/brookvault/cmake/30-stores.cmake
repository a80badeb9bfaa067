# The local database, favourites, the application key and text encryption.
list(APPEND NEBRIX_APP_SOURCES
  brookvault/kv_store_service.cpp
  brookvault/kv_store_commands.cpp
  brookvault/favorites_service.cpp
  brookvault/favorites_commands.cpp
  brookvault/secure_store.cpp
  brookvault/text_encryption.cpp)
list(APPEND NEBRIX_APP_LIBS nebrix_platform_encoding nebrix_platform_sqlite OpenSSL::Crypto)
