# Result panel, balloon tooltip, recommendations window and report dialog.
list(APPEND UI_SOURCES
  resource_templates.h resource_templates.cpp
  sf_tooltip.h sf_tooltip.cpp
  result_panel.h result_panel.cpp
  all_recomendations_window.h all_recomendations_window.cpp
  report_dlg.h report_dlg.cpp)
