// The RINEX object's encode dispatch: request kinds to the header and body writers.
#include "codec/object/format_entries.h"
#include "codec/rinex/rinex.h"

// Casts an untyped record to the type its kind implies and passes it, with the observation or
// navigation options, to one writer, whose text length or negative code is returned unchanged.
int32_t mqcodec_rinex_encode_char(int32_t kind, const void *record, const void *obsopt,
                                  const void *navopt, int32_t, uint8_t *buffer) {
  // Only the record and buffer are tested here; null options go on to the writer as they are.
  if (record == nullptr || buffer == nullptr) return 0;
  char *buf = reinterpret_cast<char *>(buffer);
  const auto *opt = static_cast<const mqcodec_rnxopt *>(obsopt);
  const auto *nopt = static_cast<const mqcodec_rnxnavopt *>(navopt);
  switch (kind) {
    case MQCODEC_KIND_RNX_OBSH_OUT:
      return mqcodec_outrnxobsh_buf(buf, opt, static_cast<const mqcodec_rnxobsh *>(record));
    case 152: case 155: case 156: case 157:
      // These four kinds share one record type, so the kind must go along to tell them apart.
      return mqcodec_outrnxnavh(buf, nopt, static_cast<const mqcodec_rnxnavh *>(record), kind);
    case MQCODEC_KIND_RNX_GNAVH:
      return mqcodec_outrnxgnavh(buf, nopt, static_cast<const mqcodec_rnxgnavh *>(record));
    case MQCODEC_KIND_OBS: {
      const auto *obs = static_cast<const nvxlib_gnss_obs *>(record);
      return mqcodec_outrnxobsb(buf, opt, obs, obs->nsat, 0);
    }
    case MQCODEC_KIND_EPH_GPS: case MQCODEC_KIND_EPH_GAL: case MQCODEC_KIND_EPH_BDS:
      return mqcodec_outrnxnavb(buf, nopt, static_cast<const mqcodec_eph *>(record));
    case MQCODEC_KIND_EPH_GLO:
      return mqcodec_outrnxgnavb(buf, nopt, static_cast<const mqcodec_geph *>(record));
    default:
      // A kind without a case writes nothing and gives 0, distinct from the writers' negative
      // codes.
      return 0;
  }
}
