# Tests of the result panel, tooltip, recommendations window and report dialog.
