#include "readmat_libmatio.h"
