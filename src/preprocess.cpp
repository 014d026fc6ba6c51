// preprocess.cpp - placeholder, filled in by the issue that builds it.
#include "internal.hpp"
