// Records of the version-3 layout (header pair 0, 2), for gorvdump's
// version-3 reader (PakFile_v3.cpp): v3::SectionEntry, v3::NameEntry and
// v3::Entry. They are the archive library's, which reads them
// (pak/format/Records.h describes the layout).
#ifndef GORVDUMP_PAKFILE_V3_H
#define GORVDUMP_PAKFILE_V3_H

#include "Main.h"
#include "pak/format/Records.h"

#endif
