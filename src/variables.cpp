// variables.cpp - the five exported function-pointer variables. They exist
// for callers that look them up; the library itself never reads them, so
// assigning other functions to them changes nothing it does.
#include <stdio.h>
#include <stdlib.h>

#include "internal.hpp"

extern "C" {

void* (*kel_malloc)(size_t) = malloc;
void (*kel_free)(void*) = free;
void* (*kel_realloc)(void*, size_t) = realloc;
void* (*kel_calloc)(size_t, size_t) = calloc;
int (*kel_printf)(const char*, ...) = nullptr;

}  // extern "C"
