/*
 * Defines PrepareConsoleText as empty, so main calls it without conditions.
 */
#include "ConsoleText.h"

void PrepareConsoleText() {}
