// The version every program of the system reports with --version.
#ifndef VORNA_CATALOG_VERSION_H_
#define VORNA_CATALOG_VERSION_H_

constexpr const char CAT_VERSION[] = "1.0";

#endif  // VORNA_CATALOG_VERSION_H_
