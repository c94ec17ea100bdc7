# Every target of the project compiles warning-clean with these; CI turns warnings into errors.
option(REFLASHER_WERROR "Treat compiler warnings as errors" OFF)
add_library(rf_warnings INTERFACE)
target_compile_options(rf_warnings INTERFACE -Wall -Wextra -Wshadow -Wnon-virtual-dtor $<$<BOOL:${REFLASHER_WERROR}>:-Werror>)
