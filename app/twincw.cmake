# twincw: the window program (Qt 6 Widgets).
if(TARGET twincw_ui_main)
  add_executable(twincw ${CMAKE_CURRENT_LIST_DIR}/twincw_main.cpp)
  target_link_libraries(twincw PRIVATE twincw_ui_main)
  twincw_target_defaults(twincw)
endif()
