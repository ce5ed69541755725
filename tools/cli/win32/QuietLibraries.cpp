#include "QuietLibraries.h"

// The system's wave-in writes nothing to the console.
void QuietSoundLibraries() {}
