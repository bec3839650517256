#include "frft.h"
