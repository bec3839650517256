#include "assembly.h"
