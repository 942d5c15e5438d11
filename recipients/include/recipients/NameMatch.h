// Names are compared as the rest of the program compares them: A-Z without
// regard to case, every other character as it is.
#pragma once

#include "text/Letters.h"

using Text::LowerAZ;
