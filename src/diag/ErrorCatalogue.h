#pragma once
// The built-in table of the library's error codes and their message formats.
#include <cstddef>
#include <cstdint>

struct ErrorCatalogueRow {
    int32_t nCode;
    const char* szFormat;  // "%s" placeholders only, at most two
};

extern const ErrorCatalogueRow g_ErrorCatalogue[];
extern const size_t g_nErrorCatalogueRows;

// The row's format for the code, or null when the catalogue lacks it.
const char* FindErrorFormat(int32_t nCode);
