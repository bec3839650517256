#include "logpolar.h"
