# Every target of the project compiles warning-clean with these.
add_library(rf_warnings INTERFACE)
target_compile_options(rf_warnings INTERFACE -Wall -Wextra)
