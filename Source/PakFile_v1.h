// Records of the version-1 layout (header pair 3, 5), for gorvdump's
// version-1 reader (Pakfile_v1.cpp): v1::NameEntry and v1::Entry. They are
// the archive library's, which reads them (pak/format/Records.h describes the
// layout).
#ifndef GORVDUMP_PAKFILE_V1_H
#define GORVDUMP_PAKFILE_V1_H

#include "Main.h"
#include "pak/format/Records.h"

#endif
