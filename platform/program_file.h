#pragma once

#include <QString>

// Where the running program lies. The programs are usually started through a
// link in bin/ (or a chain of them); their bundles and plugins lie beside the
// real program file, so every lookup starts from the file the links lead to.

// Absolute path of the running program's file with every symbolic link
// resolved; empty when the system cannot tell. Any thread may call it; it
// needs no application object.
QString ProgramFilePath();

// The folder of ProgramFilePath(); empty when that is empty.
QString ProgramFolder();

// The base name of ProgramFilePath() without its extension ("revizerar-cli").
QString ProgramBaseName();
