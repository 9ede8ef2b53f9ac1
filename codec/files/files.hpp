// Internal form of the reference-position reader, for readers that must tell a found station
// from a file that cannot be opened.
#pragma once

namespace mqcodec::files {

// Position {lat, lon (rad), height (m)} of the first station whose name begins with `name`:
// 1 found, 0 not found (position zeroed), -1 when the file cannot be opened (message on
// standard error).
int read_station(const char *file, const char *name, double *pos);

}  // namespace mqcodec::files
