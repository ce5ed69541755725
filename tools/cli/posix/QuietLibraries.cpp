/*
 * Keeps ALSA's error messages off the console with a handler that discards them.
 */
#include "QuietLibraries.h"

#include <alsa/asoundlib.h>

namespace {

void DiscardAlsaError(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

void QuietSoundLibraries() { snd_lib_error_set_handler(DiscardAlsaError); }
