# The user's wording of HTTP failures, over the platform HTTP client.
list(APPEND NEBRIX_APP_SOURCES brookvault/http_error.cpp)
list(APPEND NEBRIX_APP_LIBS nebrix_platform_http)
list(APPEND NEBRIX_APP_SOURCES brookvault/remote_http.cpp)
