# Tests of the program start, main window, start and progress panels.
