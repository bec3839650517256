#include "working_images.h"
