/*
 * Puts the build's date and time behind functions, so callers compile without either value.
 */
#include "framework/build_stamp.h"

const char* BuildDate() { return QUILM_BUILD_DATE; }
const char* BuildTime() { return QUILM_BUILD_TIME; }
