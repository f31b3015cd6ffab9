# TWINCW_SANITIZE="address;undefined" or "thread": applied to every target in the tree.
if(TWINCW_SANITIZE)
  string(REPLACE ";" "," _twincw_san "${TWINCW_SANITIZE}")
  add_compile_options(-fsanitize=${_twincw_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_twincw_san})
endif()
