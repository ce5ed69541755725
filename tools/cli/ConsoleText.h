#pragma once
// The program writes UTF-8 ("reconnecting…"). On Windows a console shows it
// only in the UTF-8 code page: it is set for the run and the console's own
// restored at the exit. Elsewhere nothing to do.
void PrepareConsoleText();
