// The report seam lives with the headers the programs and libraries share.
#pragma once

#include "OrvOs/Report.h"
