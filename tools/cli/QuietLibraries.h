#pragma once
// Keeps the sound libraries' own messages (ALSA's error lines) off the
// terminal for the rest of the process; `--verbose` skips it.
void QuietSoundLibraries();
