# Start and progress panels, fonts and the login rule.
list(APPEND UI_SOURCES)
