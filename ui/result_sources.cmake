# Result panel, balloon tooltip, recommendations window and report dialog.
list(APPEND UI_SOURCES)
