// The debug reports are part of the report seam.
#pragma once

#include "OrvOs/Report.h"
