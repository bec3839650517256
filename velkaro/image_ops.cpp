#include "image_ops.h"
