# Text helpers several modules read outside text with.
list(APPEND NEBRIX_APP_SOURCES
  brookvault/json_text.cpp
  brookvault/unicode_text.cpp)
