#include "tables/parameter_tables.h"
