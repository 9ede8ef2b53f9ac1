// Processing options record and the message routine of the matrix layer.
#pragma once

#include "orbilink_export.h"

// Prints the formatted message to standard error, adding nothing; returns what the print returns.
ORBILINK_API int fatalerr(const char *format, ...);
