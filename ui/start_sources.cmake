# Start and progress panels, fonts and the login rule.
list(APPEND UI_SOURCES
  main_fonts.h main_fonts.cpp
  reg_exp_helper.h reg_exp_helper.cpp
  start_panel.h start_panel.cpp
  process_panel.h process_panel.cpp)
