#include "raw_cube.h"
