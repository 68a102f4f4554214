# -DQUELT_STRICT=ON: every warning is an error, and locals that shadow another
# name are warned about too. CI builds everything this way in its own folder.
option(QUELT_STRICT "Treat warnings as errors, with -Wshadow besides -Wall -Wextra" OFF)
if(QUELT_STRICT)
  add_compile_options(-Werror -Wshadow)
endif()
