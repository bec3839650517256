#include "correlation.h"
