// The language number the gateway interface, the settings and the resource
// holder share. On its own so that none of them pulls in the others.
#pragma once

#include <cstdint>

typedef int32_t AMX_LanguageID;
