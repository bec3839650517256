#include "pgm.h"
