# The shared bounds on outside input (JSON depth, regular files only) for every module.
list(APPEND NEBRIX_APP_LIBS nebrix_platform_input)
