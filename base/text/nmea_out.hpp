// NMEA sentence writers on a bounded writer, shared by the exported buffer forms and the
// solution line writer.
#pragma once

#include "base/records/solution.h"
#include "base/records/ssat.h"
#include "base/text/text_writer.hpp"

namespace orbilink::text {

void put_rmc(TextWriter &w, const sol &s);
void put_gga(TextWriter &w, const sol &s);
void put_gsa(TextWriter &w, const sol &s, const Ssatlist *list);
void put_gsv(TextWriter &w, const sol &s, const Ssatlist *list);

// GGA quality of an engine status (7, dead reckoning, gives 6).
int gga_quality(int stat);

}  // namespace orbilink::text
