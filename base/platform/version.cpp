#include "base/platform/version.h"

#include <stdio.h>

#include "build_info.h"

namespace {

// Version numbers from cmake/Version.cmake (the project version and the sub-versions).
constexpr int kVersion = ORBILINK_VERSION_PATCH;
constexpr int kVersionMajor = ORBILINK_VERSION_MAJOR;
constexpr int kVersionMinor = ORBILINK_VERSION_MINOR;
constexpr int kCoreSubversion = ORBILINK_CORE_SUBVERSION;        // VKTCOREVER
constexpr int kLibrarySubversion = ORBILINK_LIBRARY_SUBVERSION;  // NVXLIBVER
constexpr const char *kBranchName = "";

// The core and the library are built from one source tree, so both identifiers are its revision.
constexpr const char *kCoreRevision = ORBILINK_BUILD_REVISION;
constexpr const char *kLibraryRevision = ORBILINK_BUILD_REVISION;
constexpr const char *kCoreRevisionShort = ORBILINK_BUILD_REVISION_SHORT;
constexpr const char *kLibraryRevisionShort = ORBILINK_BUILD_REVISION_SHORT;

char g_version_str[4096];
char g_subversions_str[4096];
char g_branch_str[4096];

// The build date "yyyy-mm-dd" in the compiler's date form "Mmm dd yyyy" (day padded by a blank).
void build_date_text(char (&out)[12]) {
  static constexpr const char *kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int year = 0, month = 0, day = 0;
  if (sscanf(ORBILINK_BUILD_DATE, "%d-%d-%d", &year, &month, &day) != 3 || month < 1 || month > 12 ||
      day < 1 || day > 31 || year < 0 || year > 9999) {
    snprintf(out, sizeof out, "%s", "Jan  1 1970");
    return;
  }
  snprintf(out, sizeof out, "%s %2d %04d", kMonths[month - 1], day, year);
}

}  // namespace

extern "C" {

int nvxlib_get_version(void) { return kVersion; }

const char *nvxlib_get_version_str(void) {
  char date[12];
  build_date_text(date);
  snprintf(g_version_str, sizeof g_version_str, "V%d.%d_%s_%s %s-%s", kVersionMajor, kVersionMinor,
           kCoreRevisionShort, kLibraryRevisionShort, date, ORBILINK_BUILD_TIME);
  return g_version_str;
}

const char *nvxlib_get_subversions_str(void) {
  snprintf(g_subversions_str, sizeof g_subversions_str,
           "SUBVER:\r\nVKTCOREVER       =%6d,  %s\r\nNVXLIBVER        =%6d,  %s", kCoreSubversion, kCoreRevision,
           kLibrarySubversion, kLibraryRevision);
  return g_subversions_str;
}

const char *nvxlib_get_branch_str(void) {
  snprintf(g_branch_str, sizeof g_branch_str, "Branch Name      =%s", kBranchName);
  return g_branch_str;
}

}  // extern "C"
