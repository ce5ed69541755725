#pragma once
// The width of the terminal that standard output shows on.
#include <cstdio>
#include <string>

// Whether the stream writes to a terminal.
bool IsTerminal(std::FILE* pStream);

// Columns of the terminal behind a standard stream (1 output, 2 error); 0 when
// it is no terminal or its width is unknown.
int TerminalColumns(int nStandardStream);

// The text cut to at most nColumns characters (UTF-8 characters count as
// one each); a cut text ends in "…". nColumns <= 0 leaves it whole.
std::string ClipToColumns(const std::string& strText, int nColumns);
