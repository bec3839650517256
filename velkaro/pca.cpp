#include "pca.h"
